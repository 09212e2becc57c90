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
#include "ui/app/app.hpp"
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
    : QFrame(window), window_(window), catalogue_(catalogue), platform_(platform ? *platform : system_platform()),
      text_fonts_(use_theme(window)) {
    setObjectName(QStringLiteral("app"));
    state_ = new WindowState(this);
    // The stored offset may be anything; only the supported range is ever applied.
    state_->set_text_offset(clamp_text_offset(ombrelis::text_offset(catalogue)));
    text_fonts_.apply(state_->text_offset());

    state_->set_language(language_code(ui_language(catalogue)));
    ui::locale(window).change(state_->language());

    if (session) {
        session_ = session;
    } else {
        own_session_ = std::make_unique<CatalogueSession>(catalogue.filename());
        session_ = own_session_.get();
    }

    state_->set_library(ombrelis::collections(catalogue, UNCLASSIFIED).empty() ? "books" : UNCLASSIFIED);
    state_->set_grouped_books(groups_enabled(catalogue));
    ViewPreferences view = view_preferences(catalogue);
    state_->set_view_mode(view.mode);
    state_->set_details_visible(view.details);

    auto* window_layout = qobject_cast<QVBoxLayout*>(window->layout());
    if (!window_layout) {
        window_layout = new QVBoxLayout(window);
        window_layout->setContentsMargins(0, 0, 0, 0);
    }
    window_layout->addWidget(this);
    build(start_home);
}

App::~App() { destroy(); }

Results& App::results() const { return results_area_->results(); }
ViewModes& App::view_modes() const { return results_area_->views(); }
RowMenus& App::row_menus() const { return results_area_->row_menus(); }
DuplicateWindow* App::duplicate_window() const { return duplicate_window_; }

void App::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    qApp->removeEventFilter(this);
    // A check still running stops before the catalogue and the parts it was given go.
    if (duplicate_window_) duplicate_window_->abandon();
    if (own_session_) own_session_->close();
}

bool App::busy() const { return state_->busy(); }

void App::wire() {
    connect(search_bar_, &SearchBar::edited, &results(), &Results::schedule_search);
    connect(sources_, &SourceTree::reloading, this, &App::show_banner);
    connect(sources_, &SourceTree::title_changed, results_area_, &ResultsArea::show_title);
    connect(sources_, &SourceTree::scope_changed, this, [this] {
        extension_filter_->load_for_scope();
        results().refresh_results();
    });
    connect(extension_filter_, &ExtensionFilter::label_changed, this,
            [this] { search_bar_->show_filter(extension_filter_->format_status()); });
    connect(extension_filter_, &ExtensionFilter::applied, this, [this] { results().refresh_results(true); });
    connect(&results(), &Results::page_shown, this, &App::update_context);
    connect(status_, &StatusArea::errors_requested, sync_, &Sync::show_errors);
    connect(sync_, &Sync::scan_ended, this, [this] {
        results().flush_column_widths();
        sources_->load_roots(true);
    });
    connect(backups_, &BackupCommands::restored, this, &App::reload_restored_catalogue);
    connect(collection_commands_, &CollectionCommands::workspace_wanted, this, &App::show_workspace);

    MainMenus& menus = *menus_;
    connect(&menus, &MainMenus::library_chosen, this, [this] { enter_library(); });
    connect(&menus, &MainMenus::new_collection, collection_commands_, &CollectionCommands::new_collection);
    connect(&menus, &MainMenus::save_catalogue, backups_, &BackupCommands::save_catalogue);
    connect(&menus, &MainMenus::restore_catalogue, backups_, &BackupCommands::restore_catalogue);
    connect(&menus, &MainMenus::home, this, &App::show_home);
    connect(&menus, &MainMenus::quit, this, &App::close);
    connect(&menus, &MainMenus::edit_extensions, extension_filter_, &ExtensionFilter::edit_extensions);
    connect(&menus, &MainMenus::reset_extensions, extension_filter_, &ExtensionFilter::reset_extensions);
    connect(&menus, &MainMenus::find_duplicates, this, &App::open_duplicates);
    connect(&menus, &MainMenus::results_view_chosen, &view_modes(), &ViewModes::change_results_view);
    connect(&menus, &MainMenus::sort_column_chosen, &results(), &Results::choose_sort_column);
    connect(&menus, &MainMenus::sort_order_chosen, &results(), &Results::choose_sort_order);
    connect(&menus, &MainMenus::grouping_toggled, &view_modes(), &ViewModes::toggle_grouping);
    connect(&menus, &MainMenus::text_size, this, &App::change_text_size);
    connect(&menus, &MainMenus::language_chosen, this, &App::change_language);
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (destroyed_) return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (widget && widget->window() == window_ && (key->modifiers() & Qt::ControlModifier))
            return text_shortcut(key);
    }
    if (watched == window_) {
        if (event->type() == QEvent::Close && !closing_) {
            event->ignore();
            close();
            return true;
        }
        // The caption is coloured on every map of the window.
        if (event->type() == QEvent::Show) tint_title(window_);
    }
    return QFrame::eventFilter(watched, event);
}

void App::text_changed() {
    results_area_->text_changed();
    layout_source_pane();
    if (duplicate_window_) duplicate_window_->text_changed();
}

void App::layout_source_pane() {
    int minimum = sources_->fit_to_text();
    if (workspace_panes_->width() >= 2 * minimum) {
        QList<int> sizes = workspace_panes_->sizes();
        if (sizes.size() == 2 && sizes[0] < minimum) {
            int total = sizes[0] + sizes[1];
            workspace_panes_->setSizes({minimum, total - minimum});
        }
    }
}

void App::show_banner() {
    if (!banner_) return;
    // The strip sits in a row that carries its spacing; the unclassified library has none.
    QWidget* row = banner_->parentWidget();
    if (state_->library() == UNCLASSIFIED) {
        row->hide();
        banner_->show(QString());
    } else {
        banner_->show(QStringLiteral("banner-") + QString::fromStdString(state_->library()));
        fit_banner();
    }
}

void App::fit_banner() {
    if (!banner_ || !results_area_ || state_->library() == UNCLASSIFIED) return;
    QWidget* row = banner_->parentWidget();
    // The strip only moves height between itself and the panes, so the room is the same whether
    // it shows or not and the choice cannot flicker.
    int strip = row->sizeHint().height();
    int room = workspace_panes_->height() + (row->isHidden() ? 0 : strip);
    bool fits = room - strip >= results_area_->header_height() + results_area_->tile_row_height();
    if (fits == row->isHidden()) row->setVisible(fits);
}

void App::update_context() {
    if (state_->at_home()) {
        status_->show_context(msg("accueil"));
        return;
    }
    const Results& page = results();
    std::size_t count = page.top_level_count();
    Message found = count ? plural("results_count", std::int64_t(count)) : msg("aucun_resultat");
    if (page.page() > 0 || page.more()) found = msg("results_on_page", {{"results", found}, {"page", page.page() + 1}});
    std::vector<Value> parts;
    const Text& scope = sources_->scope_status();
    if (const Message* m = scope.message())
        parts.emplace_back(*m);
    else
        parts.emplace_back(scope.reference());
    std::string query = search_bar_->text().trimmed().toStdString();
    if (!query.empty()) parts.emplace_back(msg("search_query", {{"query", query}}));
    if (const std::optional<Message>& filter = extension_filter_->format_status()) parts.emplace_back(*filter);
    parts.emplace_back(found);
    status_->show_context(join("  ·  ", parts));
}

void App::show_home() {
    if (busy() || state_->at_home()) return;
    if (!home_) {
        home_ = new Home(this, [this](const std::string& key) { enter_library(key); });
        auto* frame = static_cast<QVBoxLayout*>(layout());
        frame->insertWidget(frame->indexOf(workspace_), home_, 1);
        home_->hide();
    }
    state_->set_at_home(true);
    status_->show_context(msg("accueil"));
    workspace_->hide();
    home_->setVisible(true);
    home_->buttons.at("books")->setFocus();
}

void App::show_workspace() {
    if (!state_->at_home()) return;
    state_->set_at_home(false);
    home_->hide();
    workspace_->setVisible(true);
    update_context();
    search_bar_->focus_entry();
}

void App::enter_library(const std::optional<std::string>& key) {
    if (busy()) return;
    if (key) state_->set_library(*key);
    show_workspace();
    sources_->load_collections();
}

void App::open_duplicates() {
    if (busy()) return;
    DuplicateView view;
    view.collection = sources_->collection_id();
    if (const ExtensionSelection& extensions = state_->extensions())
        view.extension = std::vector<std::string>(extensions->begin(), extensions->end());
    view.scope = sources_->scope();
    view.library = sources_->filter_library();
    view.shelf = sources_->personal_shelf();
    view.locations = sources_->change_locations();
    auto* opened = new DuplicateWindow(window_, catalogue_, platform_, row_menus(), std::move(view),
                                       sources_->scope_heading());
    duplicate_window_ = opened;
    connect(opened, &DuplicateWindow::closed, this, [this] {
        duplicate_window_ = nullptr;
        state_->set_duplicates_open(false);
    });
    // Gone without closing (deleted): the window is free again, unless a newer one is open.
    connect(opened, &QObject::destroyed, this, [this, opened] {
        if (duplicate_window_ && duplicate_window_.data() != opened) return;
        duplicate_window_ = nullptr;
        state_->set_duplicates_open(false);
    });
    state_->set_duplicates_open(true);
    // Modal: the main window receives no input until the duplicate window has closed.
    opened->take_input();
}

void App::reload_restored_catalogue(const std::filesystem::path& safety_copy) {
    state_->clear_changes();
    sync_->clear_errors();
    results().reset_sort();

    try {
        apply_text_offset(clamp_text_offset(ombrelis::text_offset(catalogue_)));
        apply_language(language_code(ui_language(catalogue_)));
        state_->set_library(collections(catalogue_, UNCLASSIFIED).empty() ? "books" : UNCLASSIFIED);
        state_->set_grouped_books(groups_enabled(catalogue_));
        ViewPreferences view = view_preferences(catalogue_);
        state_->set_view_mode(view.mode);
        state_->set_details_visible(view.details);
    } catch (const Failure& failure) {
        // The contents are restored; a preference that cannot be read keeps its current value.
        showerror(window_, msg("catalogue"), Text(error_text(failure)));
    }

    search_bar_->clear_quietly();
    results().clear_selection();

    show_banner();
    sources_->load_collections();
    status_->show_status(msg("catalogue_restored", {{"path", shown_path(safety_copy)}}));
}

}  // namespace ombrelis::ui
