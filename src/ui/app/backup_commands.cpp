// Saving and restoring the catalogue: the commands, the task runner and its progress window,
// and the reload of the whole window after a restore.
#include "ui/app/backup_commands.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <mutex>
#include <optional>
#include <thread>

#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/remembered_folders.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/window_state.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

// Converted through UTF-16, so a path with non-ASCII names reaches the message as UTF-8 whatever
// the local encoding.
std::string shown_path(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string()).toStdString();
}

// Backups first, so the dialog starts on that filter; then every file.
std::vector<FileType> backup_file_types() {
    return {{msg("sauvegarde_carvenne"), QStringLiteral("*.sqlite3")},
            {msg("tous_les_fichiers"), QStringLiteral("*.*")}};
}

// Built from UTF-16 rather than from the local 8-bit encoding, so any chosen name maps to the file
// chosen.
std::filesystem::path local_path(const QString& chosen) { return std::filesystem::path(chosen.toStdU16String()); }

// The time is written with dashes and an underscore and no colons, which Windows forbids in file
// names.
QString suggested_backup_name(const QDateTime& local_time) {
    return QStringLiteral("carvenne-") + local_time.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
           QStringLiteral(".sqlite3");
}

// --- CatalogueTaskWindow ---

CatalogueTaskWindow::CatalogueTaskWindow(QWidget* main_window, const Message& caption_message)
    : NightWindow(main_window) {
    frame(Frame::fixed);
    title(msg("catalogue"));
    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    auto* caption = new Label(this, caption_message);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setContentsMargins(12, 12, 12, 12);
    panel->addWidget(caption);
    bar_ = new QProgressBar(this);
    // Changing the range to 0–1 in destroy stops this animation.
    bar_->setRange(0, 0);  // indeterminate, animated from the start
    bar_->setTextVisible(false);
    bar_->setFixedWidth(270);
    // The bar is announced with the caption text.
    set_accessible_name(bar_, caption_message);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(12, 0, 12, 12);
    row->addWidget(bar_);
    panel->addLayout(row);
    // The window keeps the size its layout asks for.
    panel->setSizeConstraint(QLayout::SetFixedSize);
    center();
}

void CatalogueTaskWindow::destroy() {
    bar_->setRange(0, 1);
    NightWindow::destroy();
}

void CatalogueTaskWindow::closeEvent(QCloseEvent* event) {
    // The task cannot be interrupted halfway: the window goes when the task ends.
    event->ignore();
}

// Every key is accepted and dropped, so none can close the window or reach it further.
void CatalogueTaskWindow::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

// --- BackupCommands ---

struct BackupCommands::Reply {
    // Shared by the worker thread and the poll on the event thread; empty until the worker stores
    // its result or its error text.
    std::mutex mutex;
    std::optional<std::variant<TaskResult, Text>> value;
};

BackupCommands::BackupCommands(QWidget* window, const Catalogue& catalogue, CatalogueSession& session,
                               WindowState& state, StatusArea& status)
    : window_(window), catalogue_(catalogue), session_(session), state_(state), status_(status) {
    // Single-shot: poll_task restarts it only while no reply has come, so polls never overlap.
    poll_ = new QTimer(this);
    poll_->setSingleShot(true);
    poll_->setInterval(POLL_MS);
    connect(poll_, &QTimer::timeout, this, &BackupCommands::poll_task);
}

BackupCommands::~BackupCommands() { poll_->stop(); }

void BackupCommands::save_catalogue() {
    // Ignored while another task or the duplicate check keeps the window busy.
    if (state_.busy()) return;
    FileDialogOptions options;
    options.title = msg("sauvegarder_le_catalogue_2");
    options.filetypes = backup_file_types();
    options.initial_file = suggested_backup_name(QDateTime::currentDateTime());
    options.default_suffix = QStringLiteral("sqlite3");
    // The dialog's own question is off; a replacement is asked below, with no as the default
    // answer.
    options.confirm_overwrite = false;
    QString chosen = remembered_file_dialog(FolderUse::backups, catalogue_, FileDialogKind::save, window_, options);
    if (chosen.isEmpty()) return;
    std::filesystem::path destination = local_path(chosen);
    std::error_code error;
    // An error from exists counts as no file, so nothing is asked.
    bool overwrite = std::filesystem::exists(destination, error);
    if (overwrite &&
        !askyesno(window_, msg("sauvegarder_le_catalogue_2"),
                  msg("replace_backup_prompt", {{"name", QFileInfo(chosen).fileName().toStdString()}}),
                  Notice::Answer::no))
        return;
    // The worker gets its own copy of the catalogue and the destination.
    Catalogue catalogue = catalogue_;
    run_catalogue_task(
        msg("sauvegarde_du_catalogue"),
        [catalogue, destination, overwrite]() -> TaskResult { return save_backup(catalogue, destination, overwrite); },
        [this](TaskResult result) {
            // A successful save gives the path of the backup written.
            status_.show_status(msg("backup_created", {{"path", shown_path(std::get<std::filesystem::path>(result))}}));
        });
}

void BackupCommands::restore_catalogue() {
    if (state_.busy()) return;
    FileDialogOptions options;
    options.title = msg("restaurer_une_sauvegarde_2");
    options.filetypes = backup_file_types();
    QString chosen = remembered_file_dialog(FolderUse::backups, catalogue_, FileDialogKind::open, window_, options);
    if (chosen.isEmpty()) return;
    restore_from(local_path(chosen));
}

void BackupCommands::restore_from(const std::filesystem::path& file) {
    if (state_.busy()) return;
    Catalogue catalogue = catalogue_;
    run_catalogue_task(
        msg("validation_de_la_sauvegarde"),
        [catalogue, file]() -> TaskResult { return prepare_restore(catalogue, file); },
        [this](TaskResult result) { confirm_restore(std::get<PreparedBackup>(result)); });
}

void BackupCommands::confirm_restore(const PreparedBackup& prepared) {
    bool yes = askyesno(window_, msg("restaurer_une_sauvegarde_2"),
                        msg("restore_prompt", {{"name", prepared.name},
                                               {"collections", plural("collection_count", prepared.collections)},
                                               {"sources", plural("source_count", prepared.roots)}}),
                        Notice::Answer::no);
    if (!yes) {
        // Declining closes the prepared backup here, since no task will close it.
        prepared.close();
        status_.show_status(msg("restauration_annulee"));
        return;
    }
    Catalogue catalogue = catalogue_;
    CatalogueSession* session = &session_;
    run_catalogue_task(
        msg("restauration_du_catalogue"),
        [catalogue, prepared, session]() -> TaskResult {
            // The prepared backup is closed when the lambda ends, whether restore_backup returns
            // or throws.
            struct Closing {
                const PreparedBackup& prepared;
                ~Closing() { prepared.close(); }
            } closing{prepared};
            return restore_backup(catalogue, prepared, *session);
        },
        [this](TaskResult result) { Q_EMIT restored(std::get<std::filesystem::path>(result)); });
}

// The order matters: the busy flag and caption come first, then the window is shown and painted,
// then the worker starts and the poll begins.
void BackupCommands::run_catalogue_task(const Message& caption, TaskWork work, TaskSuccess success) {
    state_.set_archive_running(true);
    status_.show_status(caption);

    task_window_ = new CatalogueTaskWindow(window_, caption);
    task_window_->show();
    // Lets the task window appear before the work starts; user input stays queued meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Modal: the main window receives no input while the task runs.
    if (task_window_ && task_window_->isVisible()) task_window_->take_focus();

    success_ = std::move(success);
    // A fresh Reply for each task; the thread holds its own pointer to it, so the reply outlives a
    // later replacement of reply_.
    reply_ = std::make_shared<Reply>();
    std::thread([reply = reply_, work = std::move(work)] {
        // Overwritten below by the result or the error.
        std::variant<TaskResult, Text> value{Text(std::string())};
        try {
            value = work();
        } catch (const std::exception& failure) {
            value = Text(error_text(failure));
        } catch (...) {
            // Exceptions outside std::exception are reported with the generic catalogue message.
            value = Text(msg("catalogue"));
        }
        std::lock_guard<std::mutex> hold(reply->mutex);
        reply->value = std::move(value);
    }).detach();
    poll_->start();
}

void BackupCommands::poll_task() {
    std::optional<std::variant<TaskResult, Text>> value;
    {
        std::lock_guard<std::mutex> hold(reply_->mutex);
        // The swap takes the value and leaves the reply empty.
        value.swap(reply_->value);
    }
    if (!value) {
        poll_->start();
        return;
    }
    if (task_window_) task_window_->destroy();
    state_.set_archive_running(false);
    // Moved out and cleared before it runs, so a callback that starts a new task (confirm_restore
    // does) sets a fresh success_ without losing itself.
    TaskSuccess success = std::move(success_);
    success_ = nullptr;
    if (auto* result = std::get_if<TaskResult>(&*value)) {
        success(std::move(*result));
        return;
    }
    const Text& error = std::get<Text>(*value);
    // The error's message when it has one, else its reference.
    Value field = error.message() ? Value(*error.message()) : Value(error.reference());
    status_.show_status(msg("operation_interrupted", {{"error", field}}));
    // The status line shows the interruption, and a dialog shows the full error.
    showerror(window_, msg("catalogue"), error);
}

}  // namespace ombrelis::ui
