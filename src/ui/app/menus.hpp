#pragma once
// The main window's six menus, the variables their check and radio entries are bound to, and
// the rules that enable and disable entries as the window's state changes. Event thread only.
#include <QObject>

#include <string>

namespace ombrelis::ui {

class App;
class MenuBar;
class NightMenu;

class MainMenus final : public QObject {
    Q_OBJECT
public:
    struct TextCommand {
        const char* label;
        const char* accelerator;
        int step;
    };
    // The text-size commands in menu order; the keys themselves are bound by the window.
    static constexpr TextCommand TEXT_COMMANDS[] = {
        {"agrandir_le_texte", "Ctrl++ / Ctrl+=", +1},
        {"reduire_le_texte", "Ctrl+\u2212", -1},
        {"taille_du_texte_par_defaut", "Ctrl+0 / Ctrl+\u00e0", 0},
    };

    // Builds the menus and the bar, and places the bar in the window's menu bar row.
    explicit MainMenus(App& app);

    NightMenu* library_menu = nullptr;
    NightMenu* catalogue_menu = nullptr;
    NightMenu* search_menu = nullptr;
    NightMenu* display_menu = nullptr;
    NightMenu* language_menu = nullptr;
    NightMenu* help_menu = nullptr;
    NightMenu* sort_menu = nullptr;
    MenuBar* bar = nullptr;
    // The heading message key of the sort column, and the order; kept in step with the sort.
    std::string sort_column;
    bool sort_descending = false;

    // Applies the state rules to every entry and to the bar's library button.
    void update_controls();

private:
    void build_library_menu();
    void build_catalogue_menu();
    void build_search_menu();
    void build_display_menu();
    void build_language_menu();
    void build_help_menu();

    App& app_;
};

}  // namespace ombrelis::ui
