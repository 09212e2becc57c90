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
#include "ui/app/app.hpp"
#include "ui/app/results.hpp"
#include "ui/app/sync.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

std::string shown_path(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string()).toStdString();
}

}  // namespace

std::vector<FileType> backup_file_types() {
    return {{msg("sauvegarde_carvenne"), QStringLiteral("*.sqlite3")},
            {msg("tous_les_fichiers"), QStringLiteral("*.*")}};
}

std::filesystem::path local_path(const QString& chosen) { return std::filesystem::path(chosen.toStdU16String()); }

QString suggested_backup_name(const QDateTime& local_time) {
    return QStringLiteral("carvenne-") + local_time.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
           QStringLiteral(".sqlite3");
}

// --- CatalogueTaskWindow ---

CatalogueTaskWindow::CatalogueTaskWindow(QWidget* main_window, const Message& caption_message)
    : NightWindow(main_window) {
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    title(msg("catalogue"));
    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    caption = new Label(this, caption_message);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setContentsMargins(12, 12, 12, 12);
    panel->addWidget(caption);
    bar = new QProgressBar(this);
    bar->setRange(0, 0);  // indeterminate, animated from the start
    bar->setTextVisible(false);
    bar->setFixedWidth(270);
    set_accessible_name(bar, caption_message);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(12, 0, 12, 12);
    row->addWidget(bar);
    panel->addLayout(row);
    panel->setSizeConstraint(QLayout::SetFixedSize);
    center();
}

void CatalogueTaskWindow::destroy() {
    bar->setRange(0, 1);
    NightWindow::destroy();
}

void CatalogueTaskWindow::closeEvent(QCloseEvent* event) {
    // The task cannot be interrupted halfway: the window goes when the task ends.
    event->ignore();
}

void CatalogueTaskWindow::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

// --- BackupCommands ---

struct BackupCommands::Reply {
    std::mutex mutex;
    std::optional<std::variant<TaskResult, Text>> value;
};

BackupCommands::BackupCommands(App& app) : QObject(&app), app_(app) {
    poll_ = new QTimer(this);
    poll_->setSingleShot(true);
    poll_->setInterval(POLL_MS);
    connect(poll_, &QTimer::timeout, this, &BackupCommands::poll_task);
}

BackupCommands::~BackupCommands() { poll_->stop(); }

void BackupCommands::save_catalogue() {
    if (app_.busy()) return;
    FileDialogOptions options;
    options.title = msg("sauvegarder_le_catalogue_2");
    options.filetypes = backup_file_types();
    options.initial_file = suggested_backup_name(QDateTime::currentDateTime());
    options.default_suffix = QStringLiteral("sqlite3");
    options.confirm_overwrite = false;
    QString chosen = file_dialog(FileDialogKind::save, app_.window, options);
    if (chosen.isEmpty()) return;
    std::filesystem::path destination = local_path(chosen);
    std::error_code error;
    bool overwrite = std::filesystem::exists(destination, error);
    if (overwrite &&
        !askyesno(app_.window, msg("sauvegarder_le_catalogue_2"),
                  msg("replace_backup_prompt", {{"name", QFileInfo(chosen).fileName().toStdString()}}),
                  Notice::Answer::no))
        return;
    Catalogue catalogue = app_.catalogue;
    run_catalogue_task(
        msg("sauvegarde_du_catalogue"),
        [catalogue, destination, overwrite]() -> TaskResult { return save_backup(catalogue, destination, overwrite); },
        [this](TaskResult result) {
            app_.status->set(msg("backup_created", {{"path", shown_path(std::get<std::filesystem::path>(result))}}));
        });
}

void BackupCommands::restore_catalogue() {
    if (app_.busy()) return;
    FileDialogOptions options;
    options.title = msg("restaurer_une_sauvegarde_2");
    options.filetypes = backup_file_types();
    QString chosen = file_dialog(FileDialogKind::open, app_.window, options);
    if (chosen.isEmpty()) return;
    restore_from(local_path(chosen));
}

void BackupCommands::restore_from(const std::filesystem::path& file) {
    if (app_.busy()) return;
    Catalogue catalogue = app_.catalogue;
    run_catalogue_task(
        msg("validation_de_la_sauvegarde"),
        [catalogue, file]() -> TaskResult { return prepare_restore(catalogue, file); },
        [this](TaskResult result) { confirm_restore(std::get<PreparedBackup>(result)); });
}

void BackupCommands::confirm_restore(const PreparedBackup& prepared) {
    bool yes = askyesno(app_.window, msg("restaurer_une_sauvegarde_2"),
                        msg("restore_prompt", {{"name", prepared.name},
                                               {"collections", plural("collection_count", prepared.collections)},
                                               {"sources", plural("source_count", prepared.roots)}}),
                        Notice::Answer::no);
    if (!yes) {
        prepared.close();
        app_.status->set(msg("restauration_annulee"));
        return;
    }
    Catalogue catalogue = app_.catalogue;
    CatalogueSession* session = app_.session;
    run_catalogue_task(
        msg("restauration_du_catalogue"),
        [catalogue, prepared, session]() -> TaskResult {
            struct Closing {
                const PreparedBackup& prepared;
                ~Closing() { prepared.close(); }
            } closing{prepared};
            return restore_backup(catalogue, prepared, *session);
        },
        [this](TaskResult result) { reload_restored_catalogue(std::get<std::filesystem::path>(result)); });
}

void BackupCommands::run_catalogue_task(const Message& caption, TaskWork work, TaskSuccess success) {
    app_.archive_running = true;
    app_.status->set(caption);
    app_.update_controls();

    task_window = new CatalogueTaskWindow(app_.window, caption);
    task_window->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Modal: the main window receives no input while the task runs.
    if (task_window && task_window->isVisible()) task_window->take_focus();

    success_ = std::move(success);
    reply_ = std::make_shared<Reply>();
    std::thread([reply = reply_, work = std::move(work)] {
        std::variant<TaskResult, Text> value{Text(std::string())};
        try {
            value = work();
        } catch (const std::exception& failure) {
            value = Text(error_text(failure));
        } catch (...) {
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
        value.swap(reply_->value);
    }
    if (!value) {
        poll_->start();
        return;
    }
    if (task_window) task_window->destroy();
    app_.archive_running = false;
    app_.update_controls();
    TaskSuccess success = std::move(success_);
    success_ = nullptr;
    if (auto* result = std::get_if<TaskResult>(&*value)) {
        success(std::move(*result));
        return;
    }
    const Text& error = std::get<Text>(*value);
    Value field = error.message() ? Value(*error.message()) : Value(error.reference());
    app_.status->set(msg("operation_interrupted", {{"error", field}}));
    showerror(app_.window, msg("catalogue"), error);
}

void BackupCommands::reload_restored_catalogue(const std::filesystem::path& safety_copy) {
    app_.sync->clear_changes();
    app_.sync->errors.clear();
    app_.error_button->setEnabled(false);

    app_.results->sort = {"nom", false};
    app_.results->update_headings();

    try {
        app_.apply_text_offset(clamp_text_offset(text_offset(app_.catalogue)));
        app_.apply_language(language_code(ui_language(app_.catalogue)));
        app_.library = collections(app_.catalogue, UNCLASSIFIED).empty() ? "books" : UNCLASSIFIED;
        app_.grouped_books = groups_enabled(app_.catalogue);
        ViewPreferences view = view_preferences(app_.catalogue);
        app_.view_mode = view.mode;
        app_.details_visible = view.details;
    } catch (const Failure& failure) {
        // The contents are restored; a preference that cannot be read keeps its current value.
        showerror(app_.window, msg("catalogue"), Text(error_text(failure)));
    }

    {
        QSignalBlocker quiet(app_.search_entry);
        app_.search_entry->clear();
    }
    app_.table->selectionModel()->clear();

    app_.show_banner();
    app_.load_collections();
    app_.update_controls();
    app_.status->set(msg("catalogue_restored", {{"path", shown_path(safety_copy)}}));
}

}  // namespace ombrelis::ui
