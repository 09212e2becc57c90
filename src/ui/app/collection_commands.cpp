#include "ui/app/collection_commands.hpp"

#include <QString>

#include <filesystem>

#include "core/failures.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/roots.hpp"
#include "ui/app/app.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

namespace {

std::filesystem::path chosen_folder(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

// Asks for an existing folder; none when cancelled.
std::optional<std::filesystem::path> ask_folder(App& app, const char* title) {
    FileDialogOptions options;
    options.title = Text(msg(title));
    QString folder = file_dialog(FileDialogKind::folder, app.window, options);
    if (folder.isEmpty()) return std::nullopt;
    return chosen_folder(folder);
}

void show_failure(App& app, const char* title, const std::exception& failure) {
    showerror(app.window, msg(title), Text(error_text(failure)));
}

// Rebuilds the source tree keeping the scope.
void rebuild_tree(App& app) { app.load_roots(true); }

// Rebuilds the tree with that collection opened and selected, or the library's "all" node.
void rebuild_tree_selecting(App& app, std::optional<std::int64_t> collection) { app.load_collections(collection); }

}  // namespace

void new_collection(App& app) { edit_collection_name(app, std::nullopt); }

void rename_collection(App& app, const CollectionRow& collection) { edit_collection_name(app, collection); }

void edit_collection_name(App& app, const std::optional<CollectionRow>& collection) {
    if (app.busy()) return;
    const char* title = collection ? "renommer_la_collection_2" : "nouvelle_collection_2";
    std::optional<QString> name = askstring(app.window, msg(title), msg("nom_de_la_collection"),
                                            collection ? to_qt(collection->name) : QString());
    if (!name) return;
    try {
        if (collection) {
            ombrelis::rename_collection(app.catalogue, collection->id, name->toStdString());
            rebuild_tree(app);
        } else {
            std::int64_t id = create_collection(app.catalogue, name->toStdString(), app.library);
            app.show_workspace();
            rebuild_tree_selecting(app, id);
        }
    } catch (const DatabaseError& failure) {
        if (failure.is_uniqueness_violation())
            showerror(app.window, msg(title), msg("ce_nom_de_collection_est_deja_utilise"));
        else
            show_failure(app, title, failure);
    } catch (const Failure& failure) {
        show_failure(app, title, failure);
    }
}

void move_collection(App& app, std::int64_t collection, const std::string& library) {
    if (app.busy()) return;
    const LibraryInfo* target = find_library(library);
    try {
        ombrelis::move_collection(app.catalogue, collection, library);
    } catch (const Failure& failure) {
        show_failure(app, "rattacher_la_collection", failure);
        return;
    }
    rebuild_tree(app);
    app.status->set(msg("collection_moved", {{"library", target ? Value(msg(target->label)) : Value(library)}}));
}

void delete_collection(App& app, const CollectionRow& collection) {
    if (app.busy()) return;
    const char* title = "supprimer_la_collection_2";
    if (!askyesno(app.window, msg(title), msg("delete_collection_prompt", {{"name", collection.name}}),
                  Notice::Answer::no))
        return;
    // The collection that takes its place when it was the active one: the next in tree order.
    const std::optional<CollectionRow>& active = app.sources->active_collection;
    bool was_active = active && active->id == collection.id;
    try {
        ombrelis::delete_collection(app.catalogue, collection.id);
    } catch (const Failure& failure) {
        show_failure(app, title, failure);
        return;
    }
    if (was_active) {
        std::optional<std::int64_t> next;
        for (const CollectionRow& row : app.sources->collections)
            if (row.id != collection.id) {
                next = row.id;
                break;
            }
        rebuild_tree_selecting(app, next);
    } else {
        rebuild_tree(app);
    }
    app.status->set(msg("collection_supprimee_du_catalogue_local"));
}

void add_root(App& app, std::int64_t collection) {
    if (app.busy()) return;
    std::optional<std::filesystem::path> folder = ask_folder(app, "ajouter_un_dossier_source");
    if (!folder) return;
    std::int64_t root_id = 0;
    try {
        root_id = ombrelis::add_root(app.catalogue, collection, *folder, *app.platform);
    } catch (const DatabaseError& failure) {
        if (failure.is_uniqueness_violation())
            showerror(app.window, msg("source"), msg("ce_dossier_est_deja_dans_la_collection"));
        else
            show_failure(app, "source", failure);
        return;
    } catch (const Failure& failure) {
        show_failure(app, "source", failure);
        return;
    }
    // The tree shows the new source folder when its scan ends.
    app.start_scan(collection, root_id);
}

void remove_root(App& app, const RootRow& root) {
    if (app.busy()) return;
    const char* title = "retirer_ce_dossier_source_2";
    if (!askyesno(app.window, msg(title), msg("remove_source_prompt", {{"path", root.path}}), Notice::Answer::no))
        return;
    try {
        ombrelis::remove_root(app.catalogue, root.collection_id, root.id);
    } catch (const Failure& failure) {
        show_failure(app, title, failure);
        return;
    }
    rebuild_tree(app);
    app.status->set(msg("dossier_retire_de_la_collection"));
}

void relocate(App& app, const RootRow& root) {
    if (app.busy()) return;
    std::optional<std::filesystem::path> folder = ask_folder(app, "choisir_le_dossier_dorigine_sur_son_volume");
    if (!folder) return;
    try {
        ombrelis::relocate(app.catalogue, root, *folder, *app.platform);
    } catch (const Failure& failure) {
        // The relocation's database work is one small transaction; its failures are shown the
        // same way as a refused folder.
        show_failure(app, "relocalisation", failure);
        return;
    }
    rebuild_tree(app);
    app.status->set(msg("source_relocalisee_lancez_synchroniser_pour"));
}

}  // namespace ombrelis::ui
