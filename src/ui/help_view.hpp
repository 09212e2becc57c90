#pragma once
// The help menu's windows: the documentation, the keyboard shortcuts and the about box. Their
// texts live in the message catalogues (a title key and a text key per section), so they follow
// the interface language; they are rendered when the window opens. Each window is a modal
// Dialog with one button, "fermer". Event thread only.
#include <QUrl>

#include <functional>

#include "ui/dialogs.hpp"

class QTextEdit;

namespace ombrelis::ui {

struct HelpSection {
    const char* title;
    const char* text;
};

inline constexpr HelpSection DOCUMENTATION[] = {
    {"bibliotheques", "help_libraries"},
    {"collections_et_dossiers_sources", "help_collections"},
    {"recherche_et_filtres", "help_search"},
    {"liste_mosaique_et_taille_du_texte", "help_views"},
    {"tags_favoris_et_rayons", "help_tags"},
    {"sauvegarde_et_restauration", "help_backup"},
};

inline constexpr HelpSection SHORTCUTS[] = {
    {"accueil", "shortcut_home"},
    {"barre_des_menus", "shortcut_bar"},
    {"menu_ouvert", "shortcut_menu"},
    {"menus_contextuels", "shortcut_context"},
    {"mosaique", "shortcut_grid"},
    {"agrandir_le_texte", "shortcut_larger"},
    {"reduire_le_texte", "shortcut_smaller"},
    {"taille_du_texte_par_defaut", "shortcut_default"},
    {"fenetres_daide", "shortcut_help"},
};

inline constexpr const char* SHORTCUTS_TITLE = "raccourcis_clavier";

// A Dialog whose only button is "fermer" (it cancels, and Return reaches it).
class HelpWindow : public Dialog {
    Q_OBJECT
public:
    HelpWindow(QWidget* parent, const Text& title);

protected:
    QPushButton* buttonbox(QWidget* frame) override;
};

// The documentation (with `documentation`) or the keyboard shortcuts alone.
class HelpDialog final : public HelpWindow {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* parent, bool documentation = false);
    // The size of the text panel for an owner of that size.
    static QSize panel_size(const QSize& owner);
    QTextEdit* text() const { return text_; }

protected:
    QWidget* body(QWidget* frame) override;

private:
    bool documentation_;
    QTextEdit* text_ = nullptr;
};

// Appends each section as a title line and its paragraphs (none for a null text key), rendered
// in the current language.
void add_sections(QTextEdit* text, const HelpSection* sections, std::size_t count);

class AboutDialog final : public HelpWindow {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    QPushButton* site_button() const { return site_; }
    // Opens the brand's web address; shows "brand_site_error" over the about box on failure.
    void open_brand_site();

protected:
    QWidget* body(QWidget* frame) override;

private:
    QPushButton* site_ = nullptr;
};

// The logo reduced by keeping one pixel in three along each axis.
QImage subsample(const QImage& image, int factor);

namespace testing {
// Replaces the desktop's URL opener (answers whether the address was opened); an empty
// function restores it.
void set_url_opener(std::function<bool(const QUrl&)> opener);
}  // namespace testing

}  // namespace ombrelis::ui
