// Synchronisation in the window: starting the worker, polling its queue, the progress window
// and the error list.
#include "ui/app/sync.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

#include "core/failures.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/window_state.hpp"

namespace ombrelis::ui {

namespace {

// Counts the detached worker threads still running, across every Sync. It is atomic because the
// workers decrement it from their own threads.
std::atomic<int> running_workers{0};

Value as_value(const Text& text) {
    // A Message is kept as a Message, so it is rendered in the language current at display time;
    // any other text passes its reference.
    if (const Message* m = text.message()) return Value(*m);
    return Value(text.reference());
}

}  // namespace

// --- ScanWindow ---

ScanWindow::ScanWindow(QWidget* main_window) : NightWindow(main_window) {
    frame(Frame::fixed);
    // The keyboard stays where the user was: in the main window, usable during the scan.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    title(msg("synchronisation_du_catalogue"));
    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(14, 14, 14, 14);
    panel->setSpacing(0);
    position_ = new Label(this, msg("preparation_de_linventaire"));
    position_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->addWidget(position_);
    panel->addSpacing(4);
    source_ = new QLabel(this);
    source_->setTextFormat(Qt::PlainText);
    source_->setWordWrap(true);
    source_->setFixedWidth(420);
    source_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->addWidget(source_);
    panel->addSpacing(8);
    count_ = new Label(this, msg("0_fichier_examine"));
    count_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->addWidget(count_);
    panel->addSpacing(8);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0);  // indeterminate, animated from the start
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(420);
    set_accessible_name(bar_, msg("synchronisation_du_catalogue"));
    panel->addWidget(bar_);
    panel->setSizeConstraint(QLayout::SetFixedSize);
    // Placed over the main window, shown without taking a grab.
    center();
    show();
}

Message ScanWindow::show_progress(const ScanProgress& progress) {
    // Each progress event rewrites all three lines: the source position out of the total, the
    // path, and the file count.
    position_->set_text(msg("scan_source", {{"position", progress.position}, {"total", progress.total}}));
    source_->setText(QString::fromStdString(progress.path));
    Message files = plural("scan_files", progress.examined);
    count_->set_text(files);
    // The count message is returned so poll_scan can reuse it in the main window's status line.
    return files;
}

void ScanWindow::destroy() {
    // A determinate range stops the busy animation before the window is torn down.
    bar_->setRange(0, 1);
    NightWindow::destroy();
}

void ScanWindow::closeEvent(QCloseEvent* event) {
    // A scan cannot be cancelled: the window stays until the scan ends.
    event->ignore();
}

void ScanWindow::keyPressEvent(QKeyEvent* event) {
    // Escape is accepted and dropped so it cannot close the window during the scan. Every other
    // key takes the usual path.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    NightWindow::keyPressEvent(event);
}

// --- Sync ---

Sync::Sync(QWidget* window, const Catalogue& catalogue, const Platform& platform, WindowState& state,
           StatusArea& status, const SourceTree& sources)
    : window_(window), catalogue_(catalogue), platform_(platform), state_(state), status_(status), sources_(sources),
      events_(std::make_shared<ScanEvents>()) {
    poll_ = new QTimer(this);
    // The timer is single-shot: poll_scan re-arms it only while a scan is running, so polling ends
    // with the scan.
    poll_->setSingleShot(true);
    poll_->setInterval(POLL_MS);
    connect(poll_, &QTimer::timeout, this, &Sync::poll_scan);
}

Sync::~Sync() { poll_->stop(); }

bool Sync::worker_running() { return running_workers.load() > 0; }

void Sync::synchronize(std::int64_t collection) {
    // A collection without source folders starts nothing.
    if (sources_.has_roots(collection)) start_scan(collection);
}

void Sync::start_scan(std::int64_t collection, std::optional<std::int64_t> root_id) {
    // Only one operation runs at a time. Scanning is flagged before the window opens, so a second
    // request returns at the busy check.
    if (state_.busy()) return;
    state_.set_scanning(true);
    errors_.clear();
    status_.enable_errors(false);
    scan_window_ = new ScanWindow(window_);
    status_.show_status(msg("synchronisation_en_cours"));
    std::string library = state_.library();

    // The worker gets its own copies: it may outlive this window when the user closes it.
    Catalogue catalogue = catalogue_;
    const Platform* platform = &platform_;
    std::shared_ptr<ScanEvents> events = events_;
    // The counter is incremented here, before the thread starts, so worker_running is already true
    // on return. The worker decrements it only after putting its last event.
    ++running_workers;
    // Every path through the worker ends by putting a ScanDone or a ScanFailed, which is what
    // makes poll_scan end the scan.
    std::thread([catalogue, platform, events, library, collection, root_id] {
        try {
            Summary summary = ombrelis::synchronize(
                catalogue, collection, root_id, [&events](const ScanProgress& p) { events->put(p); }, *platform);
            events->put(ScanDone{library, std::move(summary)});
        } catch (const std::exception& failure) {
            events->put(ScanFailed{Text(error_text(failure))});
        } catch (...) {
            // A throw of something other than a std::exception still ends the scan, with a fixed
            // text in place of a message.
            events->put(ScanFailed{Text(std::string("synchronisation"))});
        }
        --running_workers;
    }).detach();
    poll_->start();
}

void Sync::poll_scan() {
    // Each tick drains every queued event. Progress events continue the loop, while a done or
    // failed event falls through to the end-of-scan steps below.
    while (std::optional<ScanEvent> event = events_->take()) {
        if (auto progress = std::get_if<ScanProgress>(&*event)) {
            // When there is no scan window, the count message is built here so the status line
            // still shows it.
            Message examined = scan_window_ ? scan_window_->show_progress(*progress)
                                           : plural("scan_files", progress->examined);
            status_.show_status(msg("scan_progress", {{"position", progress->position},
                                                   {"total", progress->total},
                                                   {"examined", examined}}));
            continue;
        }
        if (auto done = std::get_if<ScanDone>(&*event)) {
            const Summary& summary = done->summary;
            // Change counts are recorded only when the summary compared files, and they go under
            // the library captured when the scan started.
            if (summary.compared)
                state_.set_changes(done->library, {{"new", summary.new_files}, {"modified", summary.modified_files}});
            errors_.assign(summary.errors.begin(), summary.errors.end());
            status_.show_status(msg("scan_done",
                                 {{"added", plural("scan_added", std::int64_t(summary.added.size()))},
                                  {"changed", plural("scan_changed", std::int64_t(summary.changed.size()))},
                                  {"missing", plural("scan_missing", std::int64_t(summary.missing.size()))},
                                  {"errors", plural("scan_errors", std::int64_t(summary.errors.size()))}}));
        } else if (auto failed = std::get_if<ScanFailed>(&*event)) {
            errors_ = {failed->error};
            status_.show_status(msg("synchronisation_interrompue"));
        }
        state_.set_scanning(false);
        if (scan_window_) scan_window_->destroy();
        status_.enable_errors(!errors_.empty());
        Q_EMIT scan_ended();
    }
    // After a final event, scanning is false and polling stops; otherwise the timer is re-armed
    // for the next batch.
    if (state_.scanning()) poll_->start();
}

void Sync::show_errors() {
    std::vector<Value> parts;
    for (const Text& error : errors_) parts.push_back(as_value(error));
    // The errors are separated by a blank line each and shown in a reading window over the main
    // one.
    new ReadingWindow(window_, msg("erreurs_de_synchronisation"), join("\n\n", parts), 96, 18);
}

void Sync::clear_errors() {
    errors_.clear();
    status_.enable_errors(false);
}

}  // namespace ombrelis::ui
