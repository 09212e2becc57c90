#include "ui/app/menus.hpp"

#include <QHBoxLayout>
#include <QLayout>

#include "core/messages.hpp"
#include "core/store/catalogue.hpp"
#include "ui/app/app.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/package.hpp"
#include "ui/app/results.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/app/tree_menus.hpp"
#include "ui/chrome.hpp"
#include "ui/help_view.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {

void App::build_menus() {
    menus = new MainMenus(*this);
    new TreeMenus(*this);
    row_menus = new RowMenus(*this);
}

MainMenus::MainMenus(App& app) : QObject(&app), app_(app) {
    build_library_menu();
    build_catalogue_menu();
    build_search_menu();
    build_display_menu();
    build_language_menu();
    build_help_menu();

    std::vector<MenuBar::Entry> entries = {
        {msg("bibliotheques"), library_menu}, {msg("catalogue"), catalogue_menu}, {msg("recherche"), search_menu},
        {msg("affichage"), display_menu},     {msg("langue"), language_menu},     {msg("aide"), help_menu},
    };
    // The bar row keeps one height of its own; it replaces whatever the layout reserved.
    QWidget* row = app.menubar;
    row->setMinimumHeight(0);
    row->setMaximumHeight(QWIDGETSIZE_MAX);
    bar = new MenuBar(row, app.window, std::move(entries), {{"aide", 1}});
    auto* layout = qobject_cast<QBoxLayout*>(row->layout());
    if (!layout) layout = new QHBoxLayout(row);
    // The bar and its rule take the whole width of the row.
    for (int i = layout->count() - 1; i >= 0; --i)
        if (layout->itemAt(i)->spacerItem()) delete layout->takeAt(i);
    layout->insertWidget(0, bar, 1);

    connect(&app, &App::controls_changed, this, &MainMenus::update_controls);
    update_controls();
}

void MainMenus::build_library_menu() {
    library_menu = new NightMenu(app_.window);
    Variable library = bind_text(app_.library);
    auto enter = [this] { app_.enter_library(); };
    for (const LibraryInfo& info : LIBRARIES) {
        bool unclassified = std::string_view(info.name) == UNCLASSIFIED;
        if (unclassified) library_menu->add_separator();
        library_menu->add_radiobutton(msg(info.label), library, info.name, enter, unclassified ? 2 : 0);
    }
}

void MainMenus::build_catalogue_menu() {
    catalogue_menu = new NightMenu(app_.window);
    catalogue_menu->add_command(msg("nouvelle_collection"), [this] { new_collection(app_); });
    catalogue_menu->add_command(msg("sauvegarder_le_catalogue"), [this] { app_.save_catalogue(); });
    catalogue_menu->add_command(msg("restaurer_une_sauvegarde"), [this] { app_.restore_catalogue(); });
    catalogue_menu->add_command(msg("accueil"), [this] { app_.show_home(); });
    catalogue_menu->add_separator();
    catalogue_menu->add_command(msg("quitter"), [this] { app_.close(); });
}

void MainMenus::build_search_menu() {
    search_menu = new NightMenu(app_.window);
    search_menu->add_command(msg("filtrer_par_extension"), [this] { app_.edit_extensions(); });
    search_menu->add_command(msg("reinitialiser_le_filtre"), [this] { app_.reset_extensions(); });
    search_menu->add_command(msg("rechercher_les_doublons"), [this] { app_.open_duplicates(); });
}

void MainMenus::build_display_menu() {
    display_menu = new NightMenu(app_.window);
    Variable mode = bind_text(app_.view_mode);
    display_menu->add_radiobutton(msg("liste"), mode, "list", [this] { app_.view_modes->change_results_view(); });
    display_menu->add_radiobutton(msg("mosaique"), mode, "mosaic", [this] { app_.view_modes->change_results_view(); });
    display_menu->add_checkbutton(msg("volet_de_details"), bind_flag(app_.details_visible),
                                  [this] { app_.view_modes->change_results_view(); });

    sort_menu = new NightMenu(display_menu);
    Variable column = bind_text(sort_column);
    auto choose_column = [this] { app_.results->choose_sort_column(sort_column); };
    auto choose_order = [this] { app_.results->choose_sort_order(sort_descending); };
    for (const auto& [id, heading] : app_.headings)
        sort_menu->add_radiobutton(heading, column, heading.key(), choose_column);
    sort_menu->add_separator();
    Variable order = bind_flag(sort_descending);
    sort_menu->add_radiobutton(msg("croissant"), order, "0", choose_order);
    sort_menu->add_radiobutton(msg("decroissant"), order, "1", choose_order);
    display_menu->add_cascade(msg("trier_par"), sort_menu);

    display_menu->add_checkbutton(msg("regrouper_par_ouvrage"), bind_flag(app_.grouped_books),
                                  [this] { app_.view_modes->toggle_grouping(); });
    display_menu->add_separator();
    for (const TextCommand& command : TEXT_COMMANDS) {
        int step = command.step;
        display_menu->add_command(msg(command.label), [this, step] { app_.change_text_size(step); }, -1,
                                  QString::fromUtf8(command.accelerator));
    }
}

void MainMenus::build_language_menu() {
    language_menu = new NightMenu(app_.window);
    Variable language = bind_text(app_.language);
    for (const Language& l : LANGUAGES)
        language_menu->add_radiobutton(std::string(l.name), language, l.code, [this] { app_.change_language(); },
                                       std::string_view(l.code) == "es" ? 1 : 0);
}

void MainMenus::build_help_menu() {
    help_menu = new NightMenu(app_.window);
    help_menu->add_command(msg("documentation"), [this] { HelpDialog(app_.window, true).run(); }, 0);
    help_menu->add_command(msg(SHORTCUTS_TITLE), [this] { HelpDialog(app_.window).run(); }, 0);
    help_menu->add_command(msg("about", {{"name", APP_NAME}}), [this] { AboutDialog(app_.window).run(); }, 2);
}

void MainMenus::update_controls() {
    // The sort entries show the sort in force (the results change it by their headings too).
    if (app_.results) std::tie(sort_column, sort_descending) = app_.results->sort;
    const bool busy = app_.busy();
    auto set = [](NightMenu* menu, int index, bool enabled) {
        if (menu->kind(index) != EntryKind::separator) menu->set_enabled(index, enabled);
    };
    auto all = [&](NightMenu* menu, bool enabled) {
        for (int i = 0; i < menu->size(); ++i) set(menu, i, enabled);
    };
    auto entry = [](NightMenu* menu, const char* key) { return menu->index(key); };

    // 1. Catalogue, search and display menus follow the busy state.
    all(catalogue_menu, !busy);
    all(search_menu, !busy);
    all(display_menu, !busy);
    all(sort_menu, !busy);
    // 2. Quitting stays possible during a scan.
    if (app_.scanning) set(catalogue_menu, entry(catalogue_menu, "quitter"), true);
    // 3. Nothing to search or display at home.
    if (app_.at_home) {
        all(search_menu, false);
        all(display_menu, false);
        all(sort_menu, false);
        set(catalogue_menu, entry(catalogue_menu, "accueil"), false);
    }
    // 4. Text-size commands: only the steps that change the offset.
    for (const TextCommand& command : TEXT_COMMANDS) {
        bool changes = command.step > 0 ? app_.text_offset < TEXT_MAX
                       : command.step < 0 ? app_.text_offset > TEXT_MIN
                                          : app_.text_offset != 0;
        set(display_menu, entry(display_menu, command.label), !busy && changes);
    }
    // 5-7.
    if (!app_.selected_extensions) set(search_menu, entry(search_menu, "reinitialiser_le_filtre"), false);
    if (app_.view_mode == "mosaic") set(display_menu, entry(display_menu, "volet_de_details"), false);
    if (app_.library != "books") set(display_menu, entry(display_menu, "regrouper_par_ouvrage"), false);
    // 8. The libraries follow the busy state alone.
    all(library_menu, !busy);
    bar->button("bibliotheques")->setEnabled(!busy);
}

}  // namespace ombrelis::ui
