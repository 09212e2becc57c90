#pragma once
// The main window's six menus and their bar: the check and radio entries show the window state,
// and the rules that enable and disable entries follow it (`WindowState::changed`). Choosing an
// entry writes the state where the entry is bound to it, then emits the entry's signal; the
// window wires the signals to the parts that act. Event thread only.
#include <QObject>

#include <string>

class QWidget;

namespace ombrelis::ui {

class MenuBar;
class NightMenu;
class WindowState;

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

    // Builds the menus over `window` and places the bar in the menu bar row `row`.
    MainMenus(QObject* parent, QWidget* window, QWidget* row, WindowState& state);

    NightMenu* library_menu() const { return library_menu_; }
    NightMenu* catalogue_menu() const { return catalogue_menu_; }
    NightMenu* search_menu() const { return search_menu_; }
    NightMenu* display_menu() const { return display_menu_; }
    NightMenu* language_menu() const { return language_menu_; }
    NightMenu* help_menu() const { return help_menu_; }
    NightMenu* sort_menu() const { return sort_menu_; }
    MenuBar* bar() const { return bar_; }

    // Applies the state rules to every entry and to the bar's library button.
    void update_controls();

Q_SIGNALS:
    // The library menu: the state's library is the one chosen.
    void library_chosen();
    void new_collection();
    void save_catalogue();
    void restore_catalogue();
    void home();
    void quit();
    void edit_extensions();
    void reset_extensions();
    void find_duplicates();
    // "liste", "mosaique", "volet_de_details": the state holds the choice.
    void results_view_chosen();
    void sort_column_chosen(const std::string& heading);
    void sort_order_chosen(bool descending);
    // "regrouper_par_ouvrage": the state's grouping has turned over.
    void grouping_toggled();
    void text_size(int step);
    // The language menu: the state's language is the one chosen.
    void language_chosen();

private:
    void build_library_menu();
    void build_catalogue_menu();
    void build_search_menu();
    void build_display_menu();
    void build_language_menu();
    void build_help_menu();

    QWidget* window_;
    WindowState& state_;
    NightMenu* library_menu_ = nullptr;
    NightMenu* catalogue_menu_ = nullptr;
    NightMenu* search_menu_ = nullptr;
    NightMenu* display_menu_ = nullptr;
    NightMenu* language_menu_ = nullptr;
    NightMenu* help_menu_ = nullptr;
    NightMenu* sort_menu_ = nullptr;
    MenuBar* bar_ = nullptr;
    // The sort entries' marks: the heading message key of the sort column, and the order.
    std::string sort_column_;
    bool sort_descending_ = false;
};

}  // namespace ombrelis::ui
