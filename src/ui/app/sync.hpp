#pragma once
// Synchronisation in the window: the scan runs on a worker thread that reports through a queue
// polled every 75 ms on the event thread; a small progress window and the status line follow it;
// the summary, the errors and the change shelves are kept when it ends. The worker touches no
// widget and no field of the window: it sees only its own copy of the catalogue's path and the
// shared queue. Emits `scan_ended` when a scan is over.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/store/scan.hpp"
#include "ui/app/worker_queue.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

class QLabel;
class QProgressBar;
class QTimer;

namespace ombrelis::ui {

class SourceTree;
class StatusArea;
class WindowState;

// What the worker reports.
struct ScanDone {
    std::string library;  // the library when the scan started
    Summary summary;
};
struct ScanFailed {
    Text error;
};
using ScanEvent = std::variant<ScanProgress, ScanDone, ScanFailed>;

// The walk limits the rate of progress reports.
using ScanEvents = WorkerQueue<ScanEvent>;

// The progress window: where the scan stands, which source folder, how many files examined.
// Not resizable, and neither its close button nor Escape closes it; it takes no grab.
class ScanWindow final : public NightWindow {
    Q_OBJECT
public:
    explicit ScanWindow(QWidget* main_window);
    // Shows the record; returns the count text it shows.
    Message show_progress(const ScanProgress& progress);
    // Stops the bar and closes the window.
    void destroy();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Label* position_ = nullptr;
    QLabel* source_ = nullptr;
    Label* count_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

class Sync final : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 75;

    // `window` is the parent of the progress and error windows; the tree tells which collections
    // have source folders.
    Sync(QWidget* window, const Catalogue& catalogue, const Platform& platform, WindowState& state, StatusArea& status,
         const SourceTree& sources);
    ~Sync() override;

    // The scan window while a scan runs.
    ScanWindow* scan_window() const { return scan_window_; }
    // Errors of the last scan, in order.
    const std::vector<Text>& errors() const { return errors_; }
    // Forgets them (a restore replaced the catalogue).
    void clear_errors();

    // Scans the whole collection if it has a source folder.
    void synchronize(std::int64_t collection);
    // Scans the collection, or only the one source folder; nothing while the window is busy.
    void start_scan(std::int64_t collection, std::optional<std::int64_t> root_id = std::nullopt);
    // Empties the queue; reschedules itself while the scan runs.
    void poll_scan();
    // Opens one more window listing the errors of the last scan.
    void show_errors();

    // Whether a scan worker is still running somewhere in this process (closing the window
    // abandons it; the process then ends without waiting for it).
    static bool worker_running();

Q_SIGNALS:
    // A scan ended, well or not; the summary is in the status line, its changes in the state.
    void scan_ended();

private:
    QWidget* window_;
    const Catalogue& catalogue_;
    const Platform& platform_;
    WindowState& state_;
    StatusArea& status_;
    const SourceTree& sources_;
    QPointer<ScanWindow> scan_window_;
    std::vector<Text> errors_;
    std::shared_ptr<ScanEvents> events_;
    QTimer* poll_ = nullptr;
};

}  // namespace ombrelis::ui
