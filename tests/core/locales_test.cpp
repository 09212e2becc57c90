#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/messages.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;

namespace {

const char* const CODES[] = {"fr", "en", "es"};

// Every message key the program is built to use; plural keys are listed apart.
const std::vector<std::string> REQUIRED_KEYS = {
    "0_fichier_examine", "a_classer", "a_r_c_h_i_v_e_s_n_o_c_t_u_r_n_e_s", "a_relocaliser", "a_synchroniser",
    "about", "absent", "absents", "acces_impossible", "accueil", "affichage", "affiche",
    "afficher_dans_lexplorateur", "agrandir_le_texte", "aide", "ajouter", "ajouter_a_un_ouvrage",
    "ajouter_a_un_ouvrage_2", "ajouter_aux_favoris", "ajouter_un_dossier", "ajouter_un_dossier_source",
    "analyse_annulee_aucun_resultat_pour_cette", "annulation_en_cours", "annuler", "annuler_lanalyse",
    "anomalies_de_la_verification", "appliquer", "aucun_autre_ouvrage_disponible",
    "aucun_favori_correspondant", "aucun_rapprochement_titre_auteurs_dans", "aucun_resultat",
    "aucun_resultat_dans_ce_rayon", "aucune_couverture_locale_lisible", "aucune_extension",
    "aucune_image_de_meme_nom_lisible", "auteur_s", "backup_created", "backup_unreadable", "barre_des_menus",
    "bibliotheque_inconnue", "bibliotheques", "brand_site", "brand_site_error",
    "calcul_des_empreintes_sha_256", "catalogue", "catalogue_occupe_attendez_la_fin_de_loperation",
    "catalogue_occupe_par_une_restauration_ou_trop", "catalogue_open_error", "catalogue_restored",
    "ce_dossier_contient_les_donnees_de_lapplication", "ce_dossier_est_deja_dans_la_collection",
    "ce_fichier_nest_pas_une_sauvegarde_de_ma", "ce_nom_de_collection_est_deja_utilise",
    "ce_nom_de_tag_existe_deja_dans_cette", "cet_ouvrage_a_change_dans_une_autre_fenetre",
    "cette_collection_nexiste_plus", "cette_racine_nexiste_plus",
    "cette_racine_nexiste_plus_dans_la_collection", "cette_version_de_sauvegarde_nest_pas_prise_en",
    "chargement_de_la_couverture", "chemin", "chemin_complet", "chemin_copie",
    "chemin_de_la_copie_selectionnee", "choisir_le_dossier_dorigine_sur_son_volume",
    "choisissez_au_moins_deux_fichiers", "choisissez_au_moins_deux_formats",
    "choisissez_un_autre_fichier_que_le_catalogue", "classement", "cliquez_sur_les_formats_a_afficher",
    "cochez_les_fichiers_a_regrouper", "collection_moved", "collection_supprimee_du_catalogue_local",
    "collections", "collections_et_dossiers_sources", "collections_file_source", "compagnon_metadata_opf",
    "comparaison_des_contenus", "complet", "confirmation", "controle_final_de_la_stabilite",
    "copier_le_chemin", "couverture", "couverture_generique_associee", "couverture_illisible",
    "couverture_indisponible_hors_ligne", "couverture_indisponible_pour_ce_fichier",
    "couverture_integree_a_lepub", "couvertures_indisponibles_sans_imagerie", "croissant",
    "declaration_dtd_ignoree", "decroissant", "delete_collection_prompt", "delete_tag_prompt", "disponible",
    "documentation", "donnez_un_nom_a_la_collection", "donnez_un_nom_au_tag",
    "donnez_un_nom_de_tag_different_et_non_vide", "dossier_retire_de_la_collection", "doublons_exacts",
    "duplicate_finished", "duplicate_group", "duplicate_progress", "duplicates_scope", "duplicates_summary",
    "editorial_brand", "epub_integre", "epub_trop_volumineux_pour_lextraction", "erreur",
    "erreurs_de_synchronisation", "etat", "explorateur_windows", "extension", "extensions", "favori",
    "favoris", "fenetres_daide", "fermer", "fermer_pendant_la_synchronisation",
    "fermez_les_autres_instances_de_carvenne", "fichier_sqlite_illisible_ou_corrompu", "file_tags", "films",
    "filtrer_par_extension", "format", "formats_et_emplacements", "formats_filter",
    "fusionner_avec_un_ouvrage", "fusionner_avec_un_ouvrage_2", "gerer_les_tags", "gerer_les_tags_2",
    "gerer_les_tags_de_louvrage", "group_selection", "groupe_copie", "grouping_prompt", "help_backup",
    "help_collections", "help_libraries", "help_search", "help_tags", "help_views", "hors_favoris",
    "hors_ligne", "illisibles", "image", "image_de_meme_nom",
    "impossible_de_preparer_un_fichier_de_sauvegarde", "impossible_dobtenir_lacces_requis_au_catalogue",
    "information", "inventaire_partiel", "la_sauvegarde_doit_etre_un_fichier_sqlite",
    "la_source_a_change_dans_une_autre_instance", "la_source_a_change_relocalisez_le_dossier", "label_value",
    "language_error", "langue", "largeur_des_colonnes", "last_scan_state",
    "le_catalogue_contient_des_references_invalides", "le_catalogue_sqlite_est_corrompu",
    "le_chemin_ne_designe_plus_un_fichier", "le_chemin_passe_desormais_par_un_lien",
    "le_dossier_source_est_introuvable", "le_fichier_a_change_pendant_la_verification",
    "le_fichier_a_des_journaux_sqlite_fermez_la_base", "le_fichier_a_disparu_depuis_le_dernier",
    "le_fichier_est_sur_un_autre_volume", "le_fichier_sqlite_est_occupe",
    "le_regroupement_a_change_dans_une_autre_fenetre", "le_schema_de_la_sauvegarde_est_incompatible",
    "le_volume_a_change_relocalisez_le_dossier", "le_volume_est_indisponible",
    "les_tags_mixtes_gardent_leurs_associations_si", "liste", "liste_mosaique_et_taille_du_texte", "livres",
    "carvenne_necessite_windows", "menu_ouvert", "menus_contextuels", "mes_rayons", "metadata_error",
    "metadata_value", "metadonnees_xml_trop_volumineuses", "missing_art", "mixte", "modification", "modifie",
    "modifie_pendant_linventaire", "modifies", "modifies_pendant_la_verification", "mosaique", "musiques", "nom", "nom_de_la_collection",
    "nom_du_nouveau_tag", "nom_du_tag", "non", "nouveau", "nouveau_tag", "nouveau_tag_2", "nouveautes",
    "nouvelle_collection", "nouvelle_collection_2", "operation_interrupted", "oui", "page",
    "paquet_epub_introuvable", "paquet_opf_introuvable", "pas_dimage", "pdf_integre",
    "pdf_trop_volumineux_pour_lextraction", "pochette", "precedent", "premiere_detection",
    "preparation_de_la_verification", "preparation_de_linventaire", "prereglages", "pret", "product_version",
    "projet_et_direction_editoriale_brevanne", "proposer_un_regroupement", "proposer_un_regroupement_2",
    "quitter", "raccourcis_clavier", "rattacher_a_une_bibliotheque", "rattacher_la_collection",
    "rayons_et_collections", "recherche", "recherche_et_filtres", "rechercher", "rechercher_les_doublons",
    "reduire_le_texte", "reference_de_paquet_epub_non_locale", "refermer", "regroupement",
    "regrouper_par_ouvrage", "reinitialiser_le_filtre", "relocalisation", "relocaliser",
    "remove_source_prompt", "renommer_la_collection", "renommer_la_collection_2", "renommer_le_tag",
    "renommer_le_tag_2", "replace_backup_prompt", "restauration_annulee", "restauration_du_catalogue",
    "restaurer_une_sauvegarde", "restaurer_une_sauvegarde_2", "restore_interrupted",
    "restore_previous_reopened", "restore_prompt", "restore_reopen_error", "results_on_page",
    "retirer_ce_dossier_source", "retirer_ce_dossier_source_2", "retirer_ce_fichier_de_louvrage",
    "retirer_des_favoris", "retour_a_la_liste", "safety_copy_error", "sans_extension",
    "sauvegarde_du_catalogue", "sauvegarde_et_restauration", "sauvegarde_carvenne", "sauvegarder_le_catalogue",
    "sauvegarder_le_catalogue_2", "scan_done", "scan_progress", "scan_source", "scan_source_changed",
    "search_query", "selectionnez_un_resultat", "selectionnez_un_resultat_pour_afficher_son", "shortcut_bar",
    "shortcut_context", "shortcut_default", "shortcut_grid", "shortcut_help", "shortcut_home",
    "shortcut_larger", "shortcut_menu", "shortcut_smaller", "source",
    "source_relocalisee_lancez_synchroniser_pour", "suivant", "supprimer_la_collection",
    "supprimer_la_collection_2", "supprimer_le_tag", "supprimer_le_tag_2", "synchronisation_du_catalogue",
    "synchronisation_en_cours", "synchronisation_en_cours_2", "synchronisation_interrompue",
    "synchroniser_ce_dossier", "synchroniser_la_collection", "tags", "tags_favoris_et_rayons", "taille",
    "taille_du_texte", "taille_du_texte_par_defaut", "taille_o", "titre", "tous_les_fichiers",
    "tous_les_films", "tous_les_livres", "toutes_les_collections_a_classer", "toutes_les_extensions",
    "toutes_les_musiques", "trier_par", "un_fichier_ne_figure_plus_dans_la_bibliotheque",
    "un_ouvrage_a_change_dans_une_autre_fenetre", "un_tag_a_change_dans_une_autre_fenetre_rouvrez",
    "validation_de_la_sauvegarde", "valider", "valider_le_regroupement", "verification_des_chemins",
    "verification_incomplete", "verification_incomplete_2", "verification_terminee", "voir_les_anomalies",
    "voir_les_erreurs", "volet_de_details", "volume_non_identifiable_relocalisez_la_source",
    "vue_des_resultats", "work_in_view", "work_tags", "work_title",
    "filtre_dextensions_illisible", "impossible_douvrir_ou_de_creer", "le_fichier_est_en_lecture_seule",
    "ecriture_impossible_le_disque_est_plein", "impossible_dutiliser_le_fichier_de_verrou",
    "impossible_dafficher_dans_le_gestionnaire_de", "afficher_dans_le_gestionnaire_de_fichiers",
    "gestionnaire_de_fichiers", "dossier_ouvert_sans_selection",};
// Each key here stands for two entries, key.one and key.other. That gives 26 entries from these 13
// keys, so the 363 entries the presence test expects leave 337 distinct plain keys in the list
// above.
const std::vector<std::string> PLURAL_KEYS = {
    "affected_files", "collection_count", "extension_count", "file_count", "files_selected", "groups_count",
    "results_count", "scan_added", "scan_changed", "scan_errors", "scan_files", "scan_missing", "source_count",};

// Binary mode keeps the bytes exactly as stored, with no newline translation and any leading
// byte-order mark intact, which the format test inspects. A file that cannot be opened yields an
// empty string, and the format test rejects that.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

fs::path catalogue_path(const std::string& code) { return fs::path(OMBRELIS_LOCALES_DIR) / (code + ".json"); }

// The file's members in file order.
std::vector<std::pair<std::string, nlohmann::ordered_json>> members(const std::string& code) {
    // parse throws on text that is not JSON, which fails the calling test. ordered_json keeps
    // members in file order, which the key-order check depends on. A document that is not an
    // object gives an empty list.
    auto doc = nlohmann::ordered_json::parse(read_text(catalogue_path(code)));
    std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
    if (!doc.is_object()) return out;
    for (auto it = doc.begin(); it != doc.end(); ++it) out.emplace_back(it.key(), it.value());
    return out;
}

// Only string values are kept, so a non-string member is missing here and the format test reports
// it instead. Keys come back sorted by std::map, not in file order.
std::map<std::string, std::string> entries(const std::string& code) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : members(code))
        if (value.is_string()) out[key] = value.get<std::string>();
    return out;
}

// The field names a template uses, or nothing when a brace is neither doubled nor part of a
// well-formed placeholder.
std::optional<std::set<std::string>> placeholders(const std::string& text) {
    // A field name starts with a lowercase ASCII letter and goes on with lowercase letters, digits
    // or underscores, so "{Count}" or "{}" makes the template invalid.
    static const std::regex name("[a-z][a-z0-9_]*");
    std::set<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A doubled brace is an escaped literal, so both characters are skipped. For example, "a
        // {{b}} {count}" yields just {"count"}, because the doubled braces never open a field.
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            ++i;
            continue;
        }
        // A single closing brace that does not end a field is malformed. "x } y" therefore returns
        // nullopt, not an empty set.
        if (c == '}') return std::nullopt;
        if (c == '{') {
            // The field runs to the first closing brace. In "{a{b}" the field is "a{b", which
            // fails the name pattern.
            auto close = text.find('}', i + 1);
            if (close == std::string::npos) return std::nullopt;
            std::string field = text.substr(i + 1, close - i - 1);
            if (!std::regex_match(field, name)) return std::nullopt;
            out.insert(field);
            // Jumping to the closing brace lets the loop's ++i resume just past the field.
            i = close;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // The separator goes only between items, so an empty list gives an empty string.
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Builds the full list of entries every catalogue must hold: the plain keys, then both plural
// forms of each plural key.
std::vector<std::string> all_required_entries() {
    std::vector<std::string> out = REQUIRED_KEYS;
    for (const auto& key : PLURAL_KEYS) {
        out.push_back(key + ".one");
        out.push_back(key + ".other");
    }
    return out;
}

// Message keys written literally in the program's sources: the calls msg("key"...), plural("key"...)
// and Message("key"...), and the label keys of the library, state and sort tables.
struct CodeKeys {
    // emplace keeps the first place where a key was seen, so later uses never overwrite it in
    // failure messages.
    std::map<std::string, std::string> entries;  // catalogue entry -> first place of use
    // Records which label tables were found, so a renamed table shows up as a failure instead of
    // an empty result.
    std::set<std::string> tables_found;
};

CodeKeys scan_sources() {
    // Group 1 is the function name and group 2 is the first string literal argument. A literal
    // that holds a quote or a backslash, or a key built at run time, is not picked up.
    static const std::regex call(R"re(\b(msg|plural|Message)\(\s*"([^"\\]*)")re");
    static const std::regex quoted(R"re("([^"\\]*)")re");
    // Table name -> positions of the message keys inside each row.
    const std::map<std::string, std::vector<std::size_t>> tables = {
        {"LIBRARIES", {1, 2}}, {"STATES", {1}}, {"SORTS", {0}}};
    CodeKeys found;
    const fs::path root = fs::path(OMBRELIS_SOURCE_DIR) / "src";
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const auto ext = item.path().extension();
        if (!item.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
        const std::string text = read_text(item.path());
        const std::string where = fs::relative(item.path(), OMBRELIS_SOURCE_DIR).string();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
            const std::string key = (*it)[2];
            const std::string place = where + " (" + (*it)[1].str() + ")";
            // A plural call needs both forms, so it adds key.one and key.other, each with the same
            // place.
            if ((*it)[1] == "plural") {
                found.entries.emplace(key + ".one", place);
                found.entries.emplace(key + ".other", place);
            } else {
                found.entries.emplace(key, place);
            }
        }
        for (const auto& [table, positions] : tables) {
            // regex_search finds only the first NAME[] = { in each file, so a second table with
            // the same name in that file is not read.
            const std::regex start("\\b" + table + R"(\[\]\s*=\s*\{)");
            std::smatch m;
            if (!std::regex_search(text, m, start)) continue;
            found.tables_found.insert(table);
            // Walk the table's rows by brace depth; each row's quoted texts are its columns.
            std::size_t pos = static_cast<std::size_t>(m.position(0) + m.length(0));
            int depth = 1;
            std::size_t row_start = 0;
            for (; pos < text.size() && depth > 0; ++pos) {
                // String literals are skipped whole, so braces inside quoted text do not change
                // the depth. find returns the closing quote, and the loop's ++pos steps past it.
                if (text[pos] == '"') {
                    pos = text.find('"', pos + 1);
                    if (pos == std::string::npos) break;
                    continue;
                }
                // Reaching depth 2 means a row has opened, so its start is recorded. Braces nested
                // deeper do not move row_start.
                if (text[pos] == '{' && ++depth == 2) row_start = pos;
                // The post-decrement compares the depth before it drops, so only a brace that
                // closes a row, going from depth 2 to 1, emits one. The table's own closing brace
                // brings depth to 0 and ends the loop.
                if (text[pos] == '}' && depth-- == 2) {
                    const std::string row = text.substr(row_start, pos - row_start);
                    std::vector<std::string> columns;
                    for (auto q = std::sregex_iterator(row.begin(), row.end(), quoted); q != std::sregex_iterator(); ++q)
                        columns.push_back((*q)[1]);
                    // Positions index the row's quoted texts. For LIBRARIES, the second and third
                    // quoted texts are keys. A row with fewer quoted texts simply contributes
                    // fewer keys.
                    for (auto p : positions)
                        if (p < columns.size()) found.entries.emplace(columns[p], where + " (" + table + ")");
                }
            }
        }
    }
    return found;
}

// A minimal UTF-8 decoder with no validation: the lead byte sets how many continuation bytes
// follow. For É, stored as C3 89, extra is 1, the lead gives C3 & 1F = 03, and (03 << 6) | 09 =
// 0xC9. A sequence cut short at the end of the string keeps whatever bits were read.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Folds only ASCII capitals, so accented capitals such as É stay as they are when access letters
// are compared.
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

TEST(ShippedCatalogues, AreFlatSortedUtf8ObjectsOfWellFormedTemplates) {
    // A key is lowercase alphanumeric words joined by single underscores, with an optional .one or
    // .other suffix.
    static const std::regex key_syntax(R"([a-z0-9]+(_[a-z0-9]+)*(\.(one|other))?)");
    for (const std::string code : CODES) {
        SCOPED_TRACE(code);
        const std::string bytes = read_text(catalogue_path(code));
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
        auto doc = nlohmann::ordered_json::parse(bytes);
        ASSERT_TRUE(doc.is_object());
        std::string previous;
        for (const auto& [key, value] : members(code)) {
            EXPECT_TRUE(std::regex_match(key, key_syntax)) << key;
            // The check is strictly increasing, so keys must be in byte order with no repeats. The
            // empty first value is below any key, since the syntax forbids empty keys.
            EXPECT_LT(previous, key) << "keys out of order";
            previous = key;
            ASSERT_TRUE(value.is_string()) << key;
            const auto text = value.get<std::string>();
            EXPECT_FALSE(text.empty()) << key;
            EXPECT_TRUE(placeholders(text).has_value()) << key << ": " << text;
            std::string folded = text;
            // The fold is byte-wise ASCII lowercase, so the search matches any ASCII case mix.
            std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(folded.find("carvenne"), std::string::npos) << key << " shows the old program name";
        }
    }
    // After the per-file checks, the program's own loader must accept the whole folder.
    EXPECT_NO_THROW(load_catalogues(OMBRELIS_LOCALES_DIR));
}

TEST(ShippedCatalogues, HoldEveryKeyOfTheProgramInEveryLanguage) {
    const auto required = all_required_entries();
    // Both the total and the distinct count are pinned, so a duplicated or accidentally dropped
    // key in the lists above fails here before any catalogue is read.
    ASSERT_EQ(required.size(), 363u);
    ASSERT_EQ(std::set<std::string>(required.begin(), required.end()).size(), 363u);
    for (const std::string code : CODES) {
        const auto have = entries(code);
        std::vector<std::string> missing;
        for (const auto& key : required)
            if (!have.count(key)) missing.push_back(key);
        EXPECT_TRUE(missing.empty()) << code << ".json lacks: " << joined(missing);
    }
}

TEST(ShippedCatalogues, HoldEveryKeyTheSourcesUse) {
    const auto used = scan_sources();
    // All three tables must be found. If one is not found, its keys would silently drop out of the
    // check below.
    EXPECT_EQ(used.tables_found, (std::set<std::string>{"LIBRARIES", "SORTS", "STATES"}));
    // These samples guard against the scanner's patterns silently matching nothing, which would
    // make the catalogue check pass vacuously.
    for (const char* sample : {"catalogue_occupe_attendez_la_fin_de_loperation", "tous_les_livres", "a_classer",
                               "inventaire_partiel", "premiere_detection"})
        EXPECT_TRUE(used.entries.count(sample)) << "the source scan missed " << sample;
    for (const std::string code : CODES) {
        const auto have = entries(code);
        std::vector<std::string> missing;
        for (const auto& [key, place] : used.entries)
            if (!have.count(key)) missing.push_back(key + " [" + place + "]");
        EXPECT_TRUE(missing.empty()) << code << ".json lacks keys used in the code: " << joined(missing);
    }
}

TEST(ShippedCatalogues, AllLanguagesHaveTheSameKeysAndPlaceholders) {
    // French is the reference, and missing keys are checked in both directions. Comparing the
    // optionals means two malformed templates count as equal here, since the format test already
    // reports them.
    const auto fr = entries("fr");
    for (const std::string code : {"en", "es"}) {
        const auto other = entries(code);
        std::vector<std::string> only_fr, only_other, differing;
        for (const auto& [key, text] : fr)
            if (!other.count(key)) only_fr.push_back(key);
        for (const auto& [key, text] : other) {
            if (!fr.count(key)) {
                only_other.push_back(key);
                continue;
            }
            if (placeholders(text) != placeholders(fr.at(key))) differing.push_back(key);
        }
        EXPECT_TRUE(only_fr.empty()) << "missing from " << code << ": " << joined(only_fr);
        EXPECT_TRUE(only_other.empty()) << "only in " << code << ": " << joined(only_other);
        EXPECT_TRUE(differing.empty()) << "placeholders differ from French in " << code << ": " << joined(differing);
    }
}

TEST(ShippedCatalogues, PluralFormsUseOnlyTheCount) {
    for (const std::string code : CODES) {
        const auto have = entries(code);
        for (const auto& key : PLURAL_KEYS) {
            for (const char* form : {".one", ".other"}) {
                auto it = have.find(key + form);
                if (it == have.end()) continue;  // reported by the presence test
                auto names = placeholders(it->second);
                ASSERT_TRUE(names.has_value());
                // Every field in a plural form must be count. A form with no placeholder at all
                // passes.
                for (const auto& name : *names) EXPECT_EQ(name, "count") << code << " " << key << form;
            }
        }
    }
}

TEST(ShippedCatalogues, MenuLabelsHoldTheirAccessLetters) {
    load_catalogues(OMBRELIS_LOCALES_DIR);
    // underline indexes the lowercased label, in code points, to find its access letter. A
    // language listed in fixed instead only needs its letter to appear somewhere in the label.
    struct Entry {
        Message label;
        int underline;
        std::map<std::string, char32_t> fixed;  // language -> letter that replaces the underline
    };
    const Message about = msg("about", {{"name", "Ombrelis"}});
    const std::vector<std::pair<std::string, std::vector<Entry>>> menus = {
        {"menu bar",
         {{msg("bibliotheques"), 0, {{"en", U'l'}, {"es", U'b'}}},
          {msg("catalogue"), 0, {{"en", U'c'}, {"es", U'c'}}},
          {msg("recherche"), 0, {{"en", U's'}, {"es", U's'}}},
          {msg("affichage"), 0, {{"en", U'v'}, {"es", U'v'}}},
          {msg("langue"), 0, {{"en", U'g'}, {"es", U'i'}}},
          {msg("aide"), 1, {{"en", U'h'}, {"es", U'a'}}}}},
        {"library menu",
         {{msg("livres"), 0, {}}, {msg("films"), 0, {}}, {msg("musiques"), 0, {{"en", U's'}}},
          {msg("a_classer"), 2, {}}}},
        {"help menu", {{msg("documentation"), 0, {}}, {msg("raccourcis_clavier"), 0, {}}, {about, 2, {{"es", U'c'}}}}},
    };
    for (const std::string code : CODES) {
        for (const auto& [menu, items] : menus) {
            std::set<char32_t> letters;
            for (const auto& item : items) {
                // Decoding to code points makes underline count characters rather than bytes, so
                // accented labels index correctly.
                const std::u32string label = decode(item.label.localized(code));
                std::u32string folded;
                for (char32_t c : label) folded.push_back(lower(c));
                char32_t letter = 0;
                if (auto fixed = item.fixed.find(code); fixed != item.fixed.end()) {
                    EXPECT_NE(folded.find(fixed->second), std::u32string::npos)
                        << code << " " << menu << ": '" << item.label.localized(code) << "' lacks its access letter";
                    letter = fixed->second;
                } else {
                    // ASSERT stops the whole test here, because reading past the end of a short
                    // label would be out of range.
                    ASSERT_LT(static_cast<std::size_t>(item.underline), folded.size()) << item.label.localized(code);
                    letter = folded[static_cast<std::size_t>(item.underline)];
                    // A space cannot serve as an access letter.
                    EXPECT_NE(letter, U' ') << code << " " << menu << ": '" << item.label.localized(code) << "'";
                }
                // insert fails on a repeat, so two items in the same menu and language cannot
                // share a letter.
                EXPECT_TRUE(letters.insert(letter).second)
                    << code << " " << menu << ": access letter of '" << item.label.localized(code) << "' repeats";
            }
        }
    }
}

TEST(ShippedCatalogues, TextsFollowOneTypography) {
    // French puts a no-break space before high punctuation and inside guillemets; every language
    // uses the typographic apostrophe and ellipsis.
    const std::string nbsp = "\u00a0", open_quote = "\u00ab", close_quote = "\u00bb";
    for (const std::string code : CODES) {
        for (const auto& [key, text] : entries(code)) {
            // Every language is checked for straight apostrophes and runs of three dots.
            EXPECT_EQ(text.find('\''), std::string::npos) << code << " " << key << ": straight apostrophe";
            EXPECT_EQ(text.find("..."), std::string::npos) << code << " " << key << ": three dots";
            if (code != "fr") continue;
            // In French, a plain space before high punctuation must instead be the no-break space.
            for (const char* plain : {" :", " ;", " ?", " !"})
                EXPECT_EQ(text.find(plain), std::string::npos) << key << ": plain space in '" << plain << "'";
            // Each opening guillemet must be followed directly by a no-break space.
            for (auto at = text.find(open_quote); at != std::string::npos; at = text.find(open_quote, at + 1))
                EXPECT_EQ(text.compare(at + open_quote.size(), nbsp.size(), nbsp), 0) << key << ": after «";
            // The at >= size test keeps a closing guillemet at the very start from reading before
            // the string.
            for (auto at = text.find(close_quote); at != std::string::npos; at = text.find(close_quote, at + 1))
                EXPECT_TRUE(at >= nbsp.size() && text.compare(at - nbsp.size(), nbsp.size(), nbsp) == 0)
                    << key << ": before »";
        }
    }
}
