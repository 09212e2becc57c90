// Construction of the main window frame, the busy condition, home screen and workspace.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/store/collections.hpp"
#include "ui/app/app.hpp"
#include "ui/chrome.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

App::App(QWidget* window_, const Catalogue& catalogue_, CatalogueSession* session_, bool start_home)
    : QFrame(window_), window(window_), catalogue(catalogue_), text_fonts(use_theme(window_)) {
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
    build();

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
    if (scan_poll) scan_poll->stop();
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
        row->setVisible(true);
    }
}

void App::load_collections() {
    collections = ombrelis::collections(catalogue, library);
    show_banner();
}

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
    search_entry->setFocus();
}

void App::enter_library(const std::optional<std::string>& key) {
    if (busy()) return;
    if (key) library = *key;
    show_workspace();
    load_collections();
}

}  // namespace ombrelis::ui
