#pragma once
// Saving and restoring the whole catalogue from the window. Each of the three catalogue
// operations (save, validate, restore) runs on its own worker thread behind a small modal
// progress window; the worker touches no widget and hands its one reply to the event thread
// through a private queue polled every 50 ms. While a task runs the window is busy
// (the state's archive_running) and makes no catalogue call of its own. Emits `restored` once a
// restore has replaced the catalogue.
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/backups/backups.hpp"
#include "ui/dialogs.hpp"

class QProgressBar;
class QTimer;

namespace ombrelis::ui {

class StatusArea;
class WindowState;

// The progress window of a catalogue task: its caption above an animated bar. Neither its close
// button nor Escape closes it; a backup or restore makes it modal (take_focus), a long write
// shows it without taking the focus.
class CatalogueTaskWindow final : public NightWindow {
    Q_OBJECT
public:
    CatalogueTaskWindow(QWidget* main_window, const Message& caption);
    // Stops the bar and closes the window, giving back the grab and the focus.
    void destroy();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QProgressBar* bar_ = nullptr;
};

// What a task's work gives its success: a written path or a prepared backup.
using TaskResult = std::variant<std::filesystem::path, PreparedBackup>;
using TaskWork = std::function<TaskResult()>;
using TaskSuccess = std::function<void(TaskResult)>;

// The two file types of backups, in the order the file dialogs offer them.
std::vector<FileType> backup_file_types();
// A path chosen in a file dialog, as the file system takes it.
std::filesystem::path local_path(const QString& chosen);

// A path as the status line shows it.
std::string shown_path(const std::filesystem::path& path);

// "carvenne-" then the local time as "%Y-%m-%d_%H-%M-%S", then ".sqlite3".
QString suggested_backup_name(const QDateTime& local_time);

class BackupCommands final : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 50;

    // `window` is the parent of the dialogs and the progress window; the session is the one the
    // restore must hold.
    BackupCommands(QWidget* window, const Catalogue& catalogue, CatalogueSession& session, WindowState& state,
                   StatusArea& status);
    ~BackupCommands() override;

    // The catalogue menu's two commands.
    void save_catalogue();
    void restore_catalogue();
    // Validates the chosen backup file, then asks for confirmation.
    void restore_from(const std::filesystem::path& file);
    // Asks whether to replace the catalogue with the prepared backup.
    void confirm_restore(const PreparedBackup& prepared);
    void run_catalogue_task(const Message& caption, TaskWork work, TaskSuccess success);
    // The progress window while a task runs.
    CatalogueTaskWindow* task_window() const { return task_window_; }

Q_SIGNALS:
    // The catalogue was replaced by a backup; the old one was kept at `safety_copy`.
    void restored(const std::filesystem::path& safety_copy);

private:
    struct Reply;
    void poll_task();

    QWidget* window_;
    const Catalogue& catalogue_;
    CatalogueSession& session_;
    WindowState& state_;
    StatusArea& status_;
    QPointer<CatalogueTaskWindow> task_window_;
    QTimer* poll_ = nullptr;
    std::shared_ptr<Reply> reply_;
    TaskSuccess success_;
};

}  // namespace ombrelis::ui
