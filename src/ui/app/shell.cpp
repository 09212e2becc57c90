// The main window's frame: its construction, the wiring of the parts, the busy condition, the
// home screen and the workspace, the banner and the context line.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/failures.hpp"
#include "core/sessions.hpp"
#include "core/store/collections.hpp"
#include "core/windows/platform.hpp"
#include "ui/app/app_frame.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/duplicate_window.hpp"
#include "ui/app/extension_filter.hpp"
#include "ui/app/menus.hpp"
#include "ui/app/results.hpp"
#include "ui/app/results_area.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/search_bar.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/app/window_state.hpp"
#include "ui/chrome.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/mosaic.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

App::App(QWidget* window, const Catalogue& catalogue, CatalogueSession* session, bool start_home,
         const Platform* platform)
    : QFrame(window),
      frame_(std::make_unique<Frame>(*this, window, catalogue, platform ? *platform : system_platform(),
                                     use_theme(window))) {
    setObjectName(QStringLiteral("app"));
    Frame& f = *frame_;
    // The state comes first, because every preference read below is stored in it before build
    // runs.
    WindowState* state = f.state = new WindowState(this);
    // The stored offset may be anything; only the supported range is ever applied.
    state->set_text_offset(clamp_text_offset(ombrelis::text_offset(catalogue)));
    f.text_fonts.apply(state->text_offset());

    state->set_language(language_code(ui_language(catalogue)));
    ui::locale(window).change(state->language());

    // A session passed in stays the caller's; one opened here is owned by the frame and closed in
    // destroy.
    if (session) {
        f.session = session;
    } else {
        f.own_session = std::make_unique<CatalogueSession>(catalogue.filename());
        f.session = f.own_session.get();
    }

    // A catalogue with no unclassified collection starts in the books library, otherwise in the
    // unclassified one.
    state->set_library(ombrelis::collections(catalogue, UNCLASSIFIED).empty() ? "books" : UNCLASSIFIED);
    state->set_grouped_books(groups_enabled(catalogue));
    ViewPreferences view = view_preferences(catalogue);
    state->set_view_mode(view.mode);
    state->set_details_visible(view.details);

    auto* window_layout = qobject_cast<QVBoxLayout*>(window->layout());
    // The window's existing vertical layout is reused; only a window without one gets a new
    // margin-free layout.
    if (!window_layout) {
        window_layout = new QVBoxLayout(window);
        window_layout->setContentsMargins(0, 0, 0, 0);
    }
    window_layout->addWidget(this);
    f.build(start_home);
}

App::~App() { frame_->destroy(); }

WindowState& App::state() const { return *frame_->state; }
StatusArea& App::status() const { return *frame_->status; }
SourceTree& App::sources() const { return *frame_->sources; }
Results& App::results() const { return frame_->results_area->results(); }
ViewModes& App::view_modes() const { return frame_->results_area->views(); }
RowMenus& App::row_menus() const { return frame_->results_area->row_menus(); }
MainMenus& App::menus() const { return *frame_->menus; }
Sync& App::sync() const { return *frame_->sync; }
BackupCommands& App::backups() const { return *frame_->backups; }
ExtensionFilter& App::extension_filter() const { return *frame_->extension_filter; }
CollectionCommands& App::collection_commands() const { return *frame_->collection_commands; }
TextFonts& App::text_fonts() const { return frame_->text_fonts; }
DuplicateWindow* App::duplicate_window() const { return frame_->duplicate_window; }

void App::Frame::destroy() {
    // The flag makes a second call do nothing and tells eventFilter to stop handling events.
    if (destroyed) return;
    destroyed = true;
    qApp->removeEventFilter(&app);
    // A check still running stops before the catalogue and the parts it was given go.
    if (duplicate_window) duplicate_window->abandon();
    if (own_session) own_session->close();
}

bool App::busy() const { return frame_->state->busy(); }

void App::Frame::wire() {
    Results& results = app.results();
    QObject::connect(search_bar, &SearchBar::edited, &results, &Results::schedule_search);
    QObject::connect(sources, &SourceTree::reloading, &app, [this] { show_banner(); });
    QObject::connect(sources, &SourceTree::title_changed, results_area, &ResultsArea::show_title);
    QObject::connect(sources, &SourceTree::scope_changed, &app, [this, &results] {
        // The filter is loaded for the new scope before the refresh, so the refreshed results use
        // that scope's filter.
        extension_filter->load_for_scope();
        results.refresh_results();
    });
    QObject::connect(extension_filter, &ExtensionFilter::label_changed, &app,
            [this] { search_bar->show_filter(extension_filter->format_status()); });
    QObject::connect(extension_filter, &ExtensionFilter::applied, &app, [&results] { results.refresh_results(true); });
    QObject::connect(&results, &Results::page_shown, &app, [this] { update_context(); });
    QObject::connect(status, &StatusArea::errors_requested, sync, &Sync::show_errors);
    QObject::connect(sync, &Sync::scan_ended, &app, [this, &results] {
        // Column widths are flushed before the roots reload.
        results.flush_column_widths();
        sources->load_roots(true);
    });
    QObject::connect(backups, &BackupCommands::restored, &app,
            [this](const std::filesystem::path& safety_copy) { reload_restored_catalogue(safety_copy); });
    QObject::connect(collection_commands, &CollectionCommands::workspace_wanted, &app, [this] { show_workspace(); });

    App* a = &app;
    // enter_library is called without a key, so the library already in the state is kept.
    QObject::connect(menus, &MainMenus::library_chosen, a, [a] { a->enter_library(); });
    QObject::connect(menus, &MainMenus::new_collection, collection_commands, &CollectionCommands::new_collection);
    QObject::connect(menus, &MainMenus::save_catalogue, backups, &BackupCommands::save_catalogue);
    QObject::connect(menus, &MainMenus::restore_catalogue, backups, &BackupCommands::restore_catalogue);
    QObject::connect(menus, &MainMenus::home, a, &App::show_home);
    QObject::connect(menus, &MainMenus::quit, a, &App::close);
    QObject::connect(menus, &MainMenus::edit_extensions, extension_filter, &ExtensionFilter::edit_extensions);
    QObject::connect(menus, &MainMenus::reset_extensions, extension_filter, &ExtensionFilter::reset_extensions);
    QObject::connect(menus, &MainMenus::find_duplicates, a, &App::open_duplicates);
    QObject::connect(menus, &MainMenus::results_view_chosen, &app.view_modes(), &ViewModes::change_results_view);
    QObject::connect(menus, &MainMenus::sort_column_chosen, &results, &Results::choose_sort_column);
    QObject::connect(menus, &MainMenus::sort_order_chosen, &results, &Results::choose_sort_order);
    QObject::connect(menus, &MainMenus::grouping_toggled, &app.view_modes(), &ViewModes::toggle_grouping);
    QObject::connect(menus, &MainMenus::text_size, a, &App::change_text_size);
    QObject::connect(menus, &MainMenus::language_chosen, a, &App::change_language);
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    Frame& f = *frame_;
    // After destroy, every event goes straight to the base class.
    if (f.destroyed) return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        // A key press with Ctrl held in any widget of this window goes to text_shortcut, whose
        // answer decides whether the event is consumed.
        if (widget && widget->window() == f.window && (key->modifiers() & Qt::ControlModifier))
            return f.text_shortcut(key);
    }
    if (watched == f.window) {
        // A close of the window itself is turned into App::close; once closing is set, the close
        // event passes through.
        if (event->type() == QEvent::Close && !f.closing) {
            event->ignore();
            close();
            return true;
        }
        // The caption is coloured on every map of the window.
        if (event->type() == QEvent::Show) tint_title(f.window);
    }
    return QFrame::eventFilter(watched, event);
}

void App::Frame::text_changed() {
    results_area->text_changed();
    layout_source_pane();
    if (duplicate_window) duplicate_window->text_changed();
}

void App::Frame::layout_source_pane() {
    int minimum = sources->fit_to_text();
    // The source pane is widened only when the panes are at least twice its minimum wide. With a
    // minimum of 200 and sizes 150 and 450, they become 200 and 400, keeping the total.
    if (workspace_panes->width() >= 2 * minimum) {
        QList<int> sizes = workspace_panes->sizes();
        if (sizes.size() == 2 && sizes[0] < minimum) {
            int total = sizes[0] + sizes[1];
            workspace_panes->setSizes({minimum, total - minimum});
        }
    }
}

void App::Frame::show_banner() {
    if (!banner) return;
    // The strip sits in a row that carries its spacing; the unclassified library has none.
    QWidget* row = banner->parentWidget();
    // In the unclassified library the row is hidden and the strip is shown with an empty name.
    if (state->library() == UNCLASSIFIED) {
        row->hide();
        banner->show(QString());
    } else {
        // Other libraries show the strip named "banner-" plus the library, for example
        // banner-books, then check that it fits.
        banner->show(QStringLiteral("banner-") + QString::fromStdString(state->library()));
        fit_banner();
    }
}

void App::Frame::fit_banner() {
    if (!banner || !results_area || state->library() == UNCLASSIFIED) return;
    QWidget* row = banner->parentWidget();
    // The strip only moves height between itself and the panes, so the room is the same whether
    // it shows or not and the choice cannot flicker.
    int strip = row->sizeHint().height();
    int room = workspace_panes->height() + (row->isHidden() ? 0 : strip);
    // Example: panes 300 high with the row shown and a strip of 60 give a room of 360, and the
    // strip fits when 300 covers the header plus one tile row.
    bool fits = room - strip >= results_area->header_height() + results_area->tile_row_height();
    // Visibility is changed only when it differs from what fits.
    if (fits == row->isHidden()) row->setVisible(fits);
}

void App::Frame::update_context() {
    if (state->at_home()) {
        status->show_context(msg("accueil"));
        return;
    }
    const Results& page = app.results();
    std::size_t count = page.top_level_count();
    Message found = count ? plural("results_count", std::int64_t(count)) : msg("aucun_resultat");
    // A page number appears only when there is more than one page: page 0 with more results reads
    // as page 1.
    if (page.page() > 0 || page.more()) found = msg("results_on_page", {{"results", found}, {"page", page.page() + 1}});
    std::vector<Value> parts;
    const Text& scope = sources->scope_status();
    // The scope is shown by its message when it has one, else by its reference text.
    if (const Message* m = scope.message())
        parts.emplace_back(*m);
    else
        parts.emplace_back(scope.reference());
    // A query made only of spaces adds no part.
    std::string query = search_bar->text().trimmed().toStdString();
    if (!query.empty()) parts.emplace_back(msg("search_query", {{"query", query}}));
    if (const std::optional<Message>& filter = extension_filter->format_status()) parts.emplace_back(*filter);
    parts.emplace_back(found);
    // The parts are joined in order: scope, query, extension filter, result count.
    status->show_context(join("  ·  ", parts));
}

void App::show_home() {
    Frame& f = *frame_;
    // Refused while busy or when the home screen is already shown.
    if (busy() || f.state->at_home()) return;
    // The home screen is made on first use and inserted just before the workspace with a stretch
    // of 1; it starts hidden and is shown below.
    if (!f.home) {
        f.home = new Home(this, [this](const std::string& key) { enter_library(key); });
        auto* rows = static_cast<QVBoxLayout*>(layout());
        rows->insertWidget(rows->indexOf(f.workspace), f.home, 1);
        f.home->hide();
    }
    f.state->set_at_home(true);
    f.status->show_context(msg("accueil"));
    f.workspace->hide();
    f.home->setVisible(true);
    // at throws if the home screen has no button under "books".
    f.home->buttons.at("books")->setFocus();
}

void App::Frame::show_workspace() {
    // Does nothing unless at home, so entering a library from the workspace only reloads its
    // collections.
    if (!state->at_home()) return;
    state->set_at_home(false);
    home->hide();
    workspace->setVisible(true);
    update_context();
    search_bar->focus_entry();
}

void App::enter_library(const std::optional<std::string>& key) {
    if (busy()) return;
    // Without a key, the library in the state is kept.
    if (key) frame_->state->set_library(*key);
    frame_->show_workspace();
    frame_->sources->load_collections();
}

void App::open_duplicates() {
    if (busy()) return;
    Frame& f = *frame_;
    SourceTree& sources = *f.sources;
    DuplicateView view;
    view.collection = sources.collection_id();
    // Only an extension selection that is set is copied into the view; otherwise the view's
    // extension is left unset.
    if (const ExtensionSelection& extensions = f.state->extensions())
        view.extension = std::vector<std::string>(extensions->begin(), extensions->end());
    view.scope = sources.scope();
    view.library = sources.filter_library();
    view.shelf = sources.personal_shelf();
    view.locations = sources.change_locations();
    auto* opened = new DuplicateWindow(f.window, f.catalogue, f.platform, row_menus(), std::move(view),
                                       sources.scope_heading());
    f.duplicate_window = opened;
    connect(opened, &DuplicateWindow::closed, this, [&f] {
        f.duplicate_window = nullptr;
        f.state->set_duplicates_open(false);
    });
    // Gone without closing (deleted): the window is free again, unless a newer one is open.
    connect(opened, &QObject::destroyed, this, [&f, opened] {
        // When an older window is destroyed after a newer one has opened, the newer window's
        // pointer and flag are kept.
        if (f.duplicate_window && f.duplicate_window.data() != opened) return;
        f.duplicate_window = nullptr;
        f.state->set_duplicates_open(false);
    });
    f.state->set_duplicates_open(true);
    // Modal: the main window receives no input until the duplicate window has closed.
    opened->take_input();
}

void App::Frame::reload_restored_catalogue(const std::filesystem::path& safety_copy) {
    Results& results = app.results();
    // The changes, scan errors and sort of the previous catalogue are dropped before the restored
    // one is read.
    state->clear_changes();
    sync->clear_errors();
    results.reset_sort();

    try {
        // Preferences are read again from the restored catalogue, with the same clamping and
        // library choice as at start.
        app.apply_text_offset(clamp_text_offset(ombrelis::text_offset(catalogue)));
        app.apply_language(language_code(ui_language(catalogue)));
        state->set_library(collections(catalogue, UNCLASSIFIED).empty() ? "books" : UNCLASSIFIED);
        state->set_grouped_books(groups_enabled(catalogue));
        ViewPreferences view = view_preferences(catalogue);
        state->set_view_mode(view.mode);
        state->set_details_visible(view.details);
    } catch (const Failure& failure) {
        // The contents are restored; a preference that cannot be read keeps its current value.
        showerror(window, msg("catalogue"), Text(error_text(failure)));
    }

    // Clearing quietly empties the query without scheduling a search.
    search_bar->clear_quietly();
    results.clear_selection();

    show_banner();
    // Collections are loaded last, after the library and banner match the restored preferences.
    sources->load_collections();
    status->show_status(msg("catalogue_restored", {{"path", shown_path(safety_copy)}}));
}

}  // namespace ombrelis::ui
