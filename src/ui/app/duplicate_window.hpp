#pragma once
// The duplicate window: one duplicate check over the view the main window shows, its progress by
// phase, its cancellation, then the groups of identical files with a summary and, apart, the
// files that could not be checked. Emits `closed` when it has closed.
//
// Thread rules: the check runs on one worker thread owned by the window, which touches no widget
// and reports only through the window's event queue, polled every 75 ms on the event thread. The
// cancel flag is the one state both threads use. The window never closes before its worker has
// ended, so the catalogue's write lock held by the check is always released first; destroying
// the window any other way (the program ending) cancels the check and waits for the worker.
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/duplicates/duplicates.hpp"
#include "ui/app/worker_queue.hpp"
#include "ui/dialogs.hpp"

class QLineEdit;
class QProgressBar;
class QTimer;
class QTreeView;

namespace ombrelis::ui {

class RowMenus;
class DuplicateModel;
struct ContextRequest;

// What the worker reports, in order: progress, then exactly one "done", "cancelled" or "failed".
struct DuplicateEvent {
    std::string kind;
    std::optional<Message> phase;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::shared_ptr<const Result> result;
    std::variant<Message, std::string> failure{std::string()};
};

using DuplicateQueue = WorkerQueue<DuplicateEvent>;

// The extension line's value: every extension, none, or the sorted list written ".ext".
Message extensions_text(const ExtensionCriterion& extension);
// The summary of a finished check: groups, affected files and the issue count of every category.
Message duplicates_summary(const Result& result);
// The text of the issues window: per issue its category label and path, then its message.
Message issues_text(const std::vector<Issue>& issues);

class DuplicateWindow final : public NightWindow {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 75;
    static constexpr int PATH_MINIMUM = 500;

    // Builds the window over the main window and starts the check at once.
    // `main_window` is the window it stands over; the row menus give its file actions.
    DuplicateWindow(QWidget* main_window, const Catalogue& catalogue, const Platform& platform, RowMenus& row_menus,
                    DuplicateView view, const Text& heading);
    ~DuplicateWindow() override;

    // Makes the window modal over the main window, the focus in its table: the main window takes
    // no input, a click on it brings this window forward, and its close request comes here.
    void take_input();
    // After a change of language or text size.
    void text_changed();
    // The main window goes (the program ends): the worker is stopped before anything it was
    // given disappears, and the window goes too.
    void abandon();

    // Closes at once when the check has ended; otherwise cancels and closes when the worker stops.
    Q_INVOKABLE void request_close();
    // Asks a running check to stop.
    void cancel();
    // Opens (or brings forward) the window listing the issues.
    void show_issues();
    bool running() const { return running_; }

    // The window listing the issues while it is open, and the row menu last shown.
    NightWindow* issues_window() const { return issues_window_; }
    QWidget* row_menu() const { return row_menu_; }

    // The children a user reads or works, by object name: the texts "scope", "extensions",
    // "status" and "summary" (Labels), the "progress" bar, the "table" of groups, the "path"
    // field, the buttons "cancel", "issues" and "back".

Q_SIGNALS:
    // The window has closed; the main window is no longer busy with it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* build_table();
    void start(DuplicateView view);
    void poll();
    void end(const DuplicateEvent& event);
    void show_result(const Result& result);
    void fit_path_column();
    void selection_changed();
    void show_row_menu(const ContextRequest& request);
    void stop_worker();

    QWidget* main_window_;
    DuplicateModel* model_ = nullptr;
    QTreeView* table_ = nullptr;
    Label* scope_label_ = nullptr;
    Label* extensions_label_ = nullptr;
    Label* status_label_ = nullptr;
    Label* summary_label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLineEdit* path_field_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* issues_button_ = nullptr;
    QPushButton* back_button_ = nullptr;
    std::vector<Issue> issues_;
    QPointer<NightWindow> issues_window_;
    QPointer<QWidget> row_menu_;
    const Catalogue& catalogue_;
    const Platform& platform_;
    RowMenus& row_menus_;
    std::shared_ptr<CancelFlag> cancel_ = std::make_shared<CancelFlag>(false);
    std::shared_ptr<DuplicateQueue> queue_ = std::make_shared<DuplicateQueue>();
    std::thread worker_;
    QTimer* poll_ = nullptr;
    bool running_ = true;
    bool closing_ = false;
    bool closed_ = false;
};

}  // namespace ombrelis::ui
