/*
 * Builds the main window's six menus over a WindowState, places their bar in the menu bar row, and
 * keeps every entry's enabled state in step with that state. Each build method makes one
 * NightMenu: radio and check entries read and write the state through Variable bindings, while
 * plain commands only emit a signal. The sort entries are the exception: they bind to this
 * object's own sort_column_ and sort_descending_, which update_controls copies from the state. The
 * constructor connects WindowState::changed to update_controls and then runs it once, so the first
 * display already follows the rules.
 */
#include "ui/app/menus.hpp"

#include <QHBoxLayout>
#include <QLayout>

#include "core/messages.hpp"
#include "core/store/catalogue.hpp"
#include "ui/app/package.hpp"
#include "ui/app/results.hpp"
#include "ui/app/window_state.hpp"
#include "ui/chrome.hpp"
#include "ui/help_view.hpp"
#include "ui/night.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {

namespace {

// A check or radio entry's binding to a text of the state.
template <typename Get, typename Set>
Variable text_variable(const std::string& field, Get get, Set set) {
    return Variable{std::move(get), std::move(set), &field};
}

// The same for a flag, read as "1" or "0".
template <typename Get, typename Set>
Variable flag_variable(const void* id, Get get, Set set) {
    // The flag travels as text so it fits the same Variable shape as text entries: true reads as
    // "1", false as "0", and any text other than "1" sets false.
    return Variable{[get] { return std::string(get() ? "1" : "0"); }, [set](const std::string& v) { set(v == "1"); },
                    id};
}

}  // namespace

// Every menu must exist before the bar, whose entries point at them.
MainMenus::MainMenus(QObject* parent, QWidget* window, QWidget* row, WindowState& state)
    : QObject(parent), window_(window), state_(state) {
    build_library_menu();
    build_catalogue_menu();
    build_search_menu();
    build_display_menu();
    build_language_menu();
    build_help_menu();

    // The order of these entries is the bar's order from left to right.
    std::vector<MenuBar::Entry> entries = {
        {msg("bibliotheques"), library_menu_}, {msg("catalogue"), catalogue_menu_}, {msg("recherche"), search_menu_},
        {msg("affichage"), display_menu_},     {msg("langue"), language_menu_},     {msg("aide"), help_menu_},
    };
    // The bar row keeps one height of its own; it replaces whatever the layout reserved.
    row->setMinimumHeight(0);
    row->setMaximumHeight(QWIDGETSIZE_MAX);
    bar_ = new MenuBar(row, window, std::move(entries), {{"aide", 1}});
    auto* layout = qobject_cast<QBoxLayout*>(row->layout());
    // A row whose layout is not a box layout gets a new horizontal one.
    if (!layout) layout = new QHBoxLayout(row);
    // The bar and its rule take the whole width of the row.
    for (int i = layout->count() - 1; i >= 0; --i)
        if (layout->itemAt(i)->spacerItem()) delete layout->takeAt(i);
    // The loop above walks from the end so deleting items keeps the remaining indices valid. It
    // removes the stretch that App::Frame::build put in the row, so the bar inserted at index 0
    // with stretch 1 fills the row.
    layout->insertWidget(0, bar_, 1);

    connect(&state_, &WindowState::changed, this, &MainMenus::update_controls);
    // Run once now: the connection above only reacts to later changes.
    update_controls();
}

void MainMenus::build_library_menu() {
    library_menu_ = new NightMenu(window_);
    Variable library = text_variable(
        state_.library(), [this] { return state_.library(); },
        [this](const std::string& value) { state_.set_library(value); });
    // Listeners of library_chosen read the library from the state, which the radio entry has
    // already written.
    auto enter = [this] { Q_EMIT library_chosen(); };
    for (const LibraryInfo& info : LIBRARIES) {
        // The unclassified library is set apart by a separator placed before it.
        bool unclassified = std::string_view(info.name) == UNCLASSIFIED;
        if (unclassified) library_menu_->add_separator();
        library_menu_->add_radiobutton(msg(info.label), library, info.name, enter, unclassified ? 2 : 0);
    }
}

void MainMenus::build_catalogue_menu() {
    catalogue_menu_ = new NightMenu(window_);
    catalogue_menu_->add_command(msg("nouvelle_collection"), [this] { Q_EMIT new_collection(); });
    catalogue_menu_->add_command(msg("sauvegarder_le_catalogue"), [this] { Q_EMIT save_catalogue(); });
    catalogue_menu_->add_command(msg("restaurer_une_sauvegarde"), [this] { Q_EMIT restore_catalogue(); });
    // update_controls finds "accueil" and "quitter" by their message keys, so renaming a key here
    // silently drops its rule.
    catalogue_menu_->add_command(msg("accueil"), [this] { Q_EMIT home(); });
    catalogue_menu_->add_separator();
    catalogue_menu_->add_command(msg("quitter"), [this] { Q_EMIT quit(); });
}

void MainMenus::build_search_menu() {
    search_menu_ = new NightMenu(window_);
    search_menu_->add_command(msg("filtrer_par_extension"), [this] { Q_EMIT edit_extensions(); });
    // update_controls disables this entry by its key while no filter is in force.
    search_menu_->add_command(msg("reinitialiser_le_filtre"), [this] { Q_EMIT reset_extensions(); });
    search_menu_->add_command(msg("rechercher_les_doublons"), [this] { Q_EMIT find_duplicates(); });
}

void MainMenus::build_display_menu() {
    display_menu_ = new NightMenu(window_);
    Variable mode = text_variable(
        state_.view_mode(), [this] { return state_.view_mode(); },
        [this](const std::string& value) { state_.set_view_mode(value); });
    auto view_chosen = [this] { Q_EMIT results_view_chosen(); };
    // The values "list" and "mosaic" are the texts the state's view mode holds.
    display_menu_->add_radiobutton(msg("liste"), mode, "list", view_chosen);
    display_menu_->add_radiobutton(msg("mosaique"), mode, "mosaic", view_chosen);
    display_menu_->add_checkbutton(
        msg("volet_de_details"),
        flag_variable(&state_, [this] { return state_.details_visible(); }, [this](bool on) { state_.set_details_visible(on); }),
        view_chosen);

    sort_menu_ = new NightMenu(display_menu_);
    // The sort radios bind to members, not to the state. The signals carry the chosen value to the
    // results, which may refuse it while busy; the next update_controls then puts the marks back
    // to the sort in force.
    Variable column = bind_text(sort_column_);
    auto choose_column = [this] { Q_EMIT sort_column_chosen(sort_column_); };
    auto choose_order = [this] { Q_EMIT sort_order_chosen(sort_descending_); };
    // Each radio's value is the column's heading key, the same key the state's sort holds.
    for (const ResultColumnSpec& spec : RESULT_COLUMN_SPECS)
        sort_menu_->add_radiobutton(msg(spec.heading), column, spec.heading, choose_column);
    sort_menu_->add_separator();
    Variable order = bind_flag(sort_descending_);
    // "0" and "1" match the text that bind_flag gives sort_descending_.
    sort_menu_->add_radiobutton(msg("croissant"), order, "0", choose_order);
    sort_menu_->add_radiobutton(msg("decroissant"), order, "1", choose_order);
    display_menu_->add_cascade(msg("trier_par"), sort_menu_);

    display_menu_->add_checkbutton(
        msg("regrouper_par_ouvrage"),
        flag_variable(this, [this] { return state_.grouped_books(); }, [this](bool on) { state_.set_grouped_books(on); }),
        [this] { Q_EMIT grouping_toggled(); });
    display_menu_->add_separator();
    for (const TextCommand& command : TEXT_COMMANDS) {
        // The step is copied so each command's lambda emits its own step.
        int step = command.step;
        display_menu_->add_command(msg(command.label), [this, step] { Q_EMIT text_size(step); }, -1,
                                   QString::fromUtf8(command.accelerator));
    }
}

void MainMenus::build_language_menu() {
    language_menu_ = new NightMenu(window_);
    Variable language = text_variable(
        state_.language(), [this] { return state_.language(); },
        [this](const std::string& value) { state_.set_language(value); });
    // Entries show each language's own name rather than a message, so they read the same in every
    // interface language.
    for (const Language& l : LANGUAGES)
        language_menu_->add_radiobutton(std::string(l.name), language, l.code, [this] { Q_EMIT language_chosen(); },
                                        std::string_view(l.code) == "es" ? 1 : 0);
}

void MainMenus::build_help_menu() {
    help_menu_ = new NightMenu(window_);
    // Help commands emit no signal; they open their dialogs over the window directly.
    help_menu_->add_command(msg("documentation"), [this] { HelpDialog(window_, true).run(); }, 0);
    help_menu_->add_command(msg(SHORTCUTS_TITLE), [this] { HelpDialog(window_).run(); }, 0);
    help_menu_->add_command(msg("about", {{"name", APP_NAME}}), [this] { AboutDialog(window_).run(); }, 2);
}

void MainMenus::update_controls() {
    // The sort entries show the sort in force (the results change it by their headings too).
    std::tie(sort_column_, sort_descending_) = state_.sort();
    const bool busy = state_.busy();
    auto set = [](NightMenu* menu, int index, bool enabled) {
        // Separators are skipped because they have no enabled state.
        if (menu->kind(index) != EntryKind::separator) menu->set_enabled(index, enabled);
    };
    auto all = [&](NightMenu* menu, bool enabled) {
        for (int i = 0; i < menu->size(); ++i) set(menu, i, enabled);
    };
    auto entry = [](NightMenu* menu, const char* key) { return menu->index(key); };

    // 1. Catalogue, search and display menus follow the busy state.
    all(catalogue_menu_, !busy);
    all(search_menu_, !busy);
    all(display_menu_, !busy);
    all(sort_menu_, !busy);
    // 2. Quitting stays possible during a scan.
    if (state_.scanning()) set(catalogue_menu_, entry(catalogue_menu_, "quitter"), true);
    // 3. Nothing to search or display at home.
    if (state_.at_home()) {
        all(search_menu_, false);
        all(display_menu_, false);
        all(sort_menu_, false);
        set(catalogue_menu_, entry(catalogue_menu_, "accueil"), false);
    }
    // 4. Text-size commands: only the steps that change the offset.
    const int offset = state_.text_offset();
    for (const TextCommand& command : TEXT_COMMANDS) {
        // The text-size rule runs after the home rule, so at home these commands follow only the
        // busy state and the offset. For example, at offset 2 with TEXT_MAX above 2, both enlarge
        // and default size stay enabled.
        bool changes = command.step > 0 ? offset < TEXT_MAX : command.step < 0 ? offset > TEXT_MIN : offset != 0;
        set(display_menu_, entry(display_menu_, command.label), !busy && changes);
    }
    // 5-7.
    if (!state_.extensions()) set(search_menu_, entry(search_menu_, "reinitialiser_le_filtre"), false);
    if (state_.mosaic()) set(display_menu_, entry(display_menu_, "volet_de_details"), false);
    // Grouping applies to the "books" library only, matching Results::grouping_active.
    if (state_.library() != "books") set(display_menu_, entry(display_menu_, "regrouper_par_ouvrage"), false);
    // 8. The libraries follow the busy state alone.
    all(library_menu_, !busy);
    // The bar's library button is disabled too, so the menu cannot even be opened while busy.
    bar_->button("bibliotheques")->setEnabled(!busy);
}

}  // namespace ombrelis::ui
