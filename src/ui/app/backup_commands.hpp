#pragma once
// Saving and restoring the whole catalogue from the window. Each of the three catalogue
// operations (save, validate, restore) runs on its own worker thread behind a small modal
// progress window; the worker touches no widget and hands its one reply to the event thread
// through a private queue polled every 50 ms. While a task runs the window is busy
// (`archive_running`) and makes no catalogue call of its own.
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

class App;

// The progress window of a catalogue task: its caption above an animated bar. Neither its close
// button nor Escape closes it; it holds the input grab while shown.
class CatalogueTaskWindow final : public NightWindow {
    Q_OBJECT
public:
    CatalogueTaskWindow(QWidget* main_window, const Message& caption);
    // Stops the bar and closes the window, giving back the grab and the focus.
    void destroy();

    Label* caption = nullptr;
    QProgressBar* bar = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// What a task's work gives its success: a written path or a prepared backup.
using TaskResult = std::variant<std::filesystem::path, PreparedBackup>;
using TaskWork = std::function<TaskResult()>;
using TaskSuccess = std::function<void(TaskResult)>;

// The two file types of backups, in the order the file dialogs offer them.
std::vector<FileType> backup_file_types();
// A path chosen in a file dialog, as the file system takes it.
std::filesystem::path local_path(const QString& chosen);

// "carvenne-" then the local time as "%Y-%m-%d_%H-%M-%S", then ".sqlite3".
QString suggested_backup_name(const QDateTime& local_time);

class BackupCommands final : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 50;

    explicit BackupCommands(App& app);
    ~BackupCommands() override;

    // The catalogue menu's two commands.
    void save_catalogue();
    void restore_catalogue();
    // Validates the chosen backup file, then asks for confirmation.
    void restore_from(const std::filesystem::path& file);
    // Asks whether to replace the catalogue with the prepared backup.
    void confirm_restore(const PreparedBackup& prepared);
    void run_catalogue_task(const Message& caption, TaskWork work, TaskSuccess success);
    // Brings the whole window in line with a restored catalogue.
    void reload_restored_catalogue(const std::filesystem::path& safety_copy);

    // The progress window while a task runs.
    QPointer<CatalogueTaskWindow> task_window;

private:
    struct Reply;
    void poll_task();

    App& app_;
    QTimer* poll_ = nullptr;
    std::shared_ptr<Reply> reply_;
    TaskSuccess success_;
};

}  // namespace ombrelis::ui
