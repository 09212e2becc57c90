// Construction of the main window frame, the busy condition, home screen and workspace.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "core/store/collections.hpp"
#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/extension_filter.hpp"
#include "ui/app/results.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/chrome.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/mosaic.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

App::App(QWidget* window_, const Catalogue& catalogue_, CatalogueSession* session_, bool start_home)
    : QFrame(window_), window(window_), catalogue(catalogue_), text_fonts(use_theme(window_)),
      platform(&system_platform()) {
    setObjectName(QStringLiteral("app"));
    // The stored offset may be anything; only the supported range is ever applied.
    text_offset = clamp_text_offset(ombrelis::text_offset(catalogue));
    text_fonts.apply(text_offset);

    language = language_code(ui_language(catalogue));
    ui::locale(window).change(language);

    if (session_) {
        session = session_;
    } else {
        own_session_ = std::make_unique<CatalogueSession>(catalogue.filename());
        session = own_session_.get();
        owns_session = true;
    }

    library = ombrelis::collections(catalogue, UNCLASSIFIED).empty() ? "books" : UNCLASSIFIED;
    grouped_books = groups_enabled(catalogue);
    ViewPreferences view = view_preferences(catalogue);
    view_mode = view.mode;
    details_visible = view.details;

    auto* window_layout = qobject_cast<QVBoxLayout*>(window->layout());
    if (!window_layout) {
        window_layout = new QVBoxLayout(window);
        window_layout->setContentsMargins(0, 0, 0, 0);
    }
    window_layout->addWidget(this);
    sources = new SourceTree(*this);
    results = new Results(*this);
    sync = new Sync(*this);
    backups = new BackupCommands(*this);
    extension_filter = new ExtensionFilter(*this);
    build();
    view_modes = new ViewModes(*this);
    view_modes->build();
    results->load_column_widths();
    name_controls();
    view_modes->apply_results_view();
    connect(this, &App::text_changed, this, [this] {
        results->load_column_widths();
        sources->layout_source_pane();
        layout_results_header();
    });

    // Ctrl+key anywhere inside the main window, and in no other window.
    text_binding = this;
    qApp->installEventFilter(this);

    load_collections();
    if (start_home)
        show_home();
    else
        search_entry->setFocus();
}

App::~App() { destroy(); }

void App::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (text_binding) qApp->removeEventFilter(text_binding);
    text_binding = nullptr;
    if (owns_session && own_session_) own_session_->close();
}

bool App::busy() const { return archive_running || scanning || !duplicate_window.isNull(); }

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (destroyed_) return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (widget && widget->window() == window && (key->modifiers() & Qt::ControlModifier))
            return text_shortcut(key);
    }
    if (watched == window) {
        if (event->type() == QEvent::Close && !closing_) {
            event->ignore();
            close();
            return true;
        }
        // The caption is coloured on every map of the window.
        if (event->type() == QEvent::Show) tint_title(window);
    }
    return QFrame::eventFilter(watched, event);
}

void App::update_controls() { Q_EMIT controls_changed(); }

void App::show_banner() {
    if (!banner) return;
    // The strip sits in a row that carries its spacing; the unclassified library has none.
    QWidget* row = banner->parentWidget();
    if (library == UNCLASSIFIED) {
        row->hide();
        banner->show(QString());
    } else {
        banner->show(QStringLiteral("banner-") + QString::fromStdString(library));
        fit_banner();
    }
}

void App::fit_banner() {
    if (!banner || !workspace_panes || !result_header || library == UNCLASSIFIED) return;
    QWidget* row = banner->parentWidget();
    // The strip only moves height between itself and the panes, so the room is the same whether
    // it shows or not and the choice cannot flicker.
    int strip = row->sizeHint().height();
    int room = workspace_panes->height() + (row->isHidden() ? 0 : strip);
    int tiles = ROW_HEIGHT + GAP;
    if (auto* view = dynamic_cast<Mosaic*>(mosaic)) tiles = view->row_height() + GAP + 2 * view->frameWidth();
    bool fits = room - strip >= result_header->height() + tiles;
    if (fits == row->isHidden()) row->setVisible(fits);
}

void App::load_collections(std::optional<std::int64_t> selected, bool keep_scope) {
    sources->load_collections(selected, keep_scope);
}
void App::load_roots(bool keep_scope) { sources->load_roots(keep_scope); }
void App::select_scope() { sources->select_scope(); }
void App::refresh_results(bool reset) { results->refresh_results(reset); }
void App::move_page(int direction) { results->move_page(direction); }
void App::set_sort(const std::string& heading, bool descending) { results->set_sort(heading, descending); }
void App::synchronize(std::int64_t collection) { sync->synchronize(collection); }
void App::start_scan(std::int64_t collection, std::optional<std::int64_t> root_id) {
    sync->start_scan(collection, root_id);
}
void App::show_errors() { sync->show_errors(); }
void App::flush_column_widths() { results->flush_column_widths(); }
void App::save_catalogue() { backups->save_catalogue(); }
void App::restore_catalogue() { backups->restore_catalogue(); }
void App::edit_extensions() { extension_filter->edit_extensions(); }
void App::reset_extensions() { extension_filter->reset_extensions(); }

void App::show_home() {
    if (busy() || at_home) return;
    if (!home) {
        home = new Home(this, [this](const std::string& key) { enter_library(key); });
        frame_layout->insertWidget(frame_layout->indexOf(workspace), home, 1);
        home->hide();
    }
    at_home = true;
    context_status->set(msg("accueil"));
    workspace->hide();
    home->setVisible(true);
    home->buttons.at("books")->setFocus();
    update_controls();
}

void App::show_workspace() {
    if (!at_home) return;
    at_home = false;
    home->hide();
    workspace->setVisible(true);
    sources->update_context_status(results->more);
    search_entry->setFocus();
}

void App::enter_library(const std::optional<std::string>& key) {
    if (busy()) return;
    if (key) library = *key;
    show_workspace();
    load_collections();
}

}  // namespace ombrelis::ui
