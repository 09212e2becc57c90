#include "ui/app/startup.hpp"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/backups/backups.hpp"
#include "core/failures.hpp"
#include "core/sessions.hpp"
#include "core/store/catalogue.hpp"
#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/backup_commands_damaged.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/package.hpp"
#include "ui/app/status_area.hpp"
#include "ui/accessible.hpp"
#include "ui/dialogs.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

std::optional<std::filesystem::path> environment_folder(const char* name) {
#ifdef _WIN32
    // The wide environment: the narrow one is in the ANSI code page, which cannot hold every
    // user name.
    const wchar_t* value = _wgetenv(std::filesystem::path(name).c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::filesystem::path catalogue_path() {
    std::optional<std::filesystem::path> base = environment_folder("LOCALAPPDATA");
#ifndef _WIN32
    if (!base) base = environment_folder("XDG_DATA_HOME");
    if (!base) {
        if (auto home = environment_folder("HOME")) base = *home / ".local" / "share";
    }
    if (!base) throw OsError(std::string("LOCALAPPDATA, XDG_DATA_HOME and HOME are not set"));
#else
    if (!base) throw OsError(std::string("LOCALAPPDATA is not set"));
#endif
    return *base / "Carvenne" / "catalogue.sqlite3";
}

void prepare_main_window(QWidget* window) {
    // Before anything reaches Qt's accessibility: the window's own interface lists its context menus.
    install_accessibility();
    use_theme(window);
    window->setWindowTitle(QString::fromLatin1(APP_NAME));
    QIcon icon(art_folder() + QStringLiteral("/Ombrelis.ico"));
    // The default icon: every later window of the program carries it too.
    QApplication::setWindowIcon(icon);
    window->setWindowIcon(icon);
    window->resize(1130, 680);
    window->setMinimumSize(850, 480);
}

int run_main_window() {
    QWidget window;
    prepare_main_window(&window);

    // The slot is always taken before the catalogue is opened.
    std::unique_ptr<CatalogueSession> session;
    std::unique_ptr<Catalogue> catalogue;
    std::optional<Recovery> recovery;
    try {
        std::filesystem::path path = catalogue_path();
        session = std::make_unique<CatalogueSession>(path);
        remove_leftover_temporaries(path, *session);
        try {
            catalogue = std::make_unique<Catalogue>(path);
        } catch (const std::exception& failure) {
            if (!damaged_catalogue(failure)) throw;
            recovery = recover_damaged_catalogue(&window, path, failure);
            if (!recovery) {
                session->close();
                return 0;
            }
            catalogue = std::make_unique<Catalogue>(path);
        }
    } catch (const std::exception& failure) {
        if (session) session->close();
        showerror(&window, std::string("Carvenne"), msg("catalogue_open_error", {{"error", error_value(failure)}}));
        return 0;
    }

    std::unique_ptr<App> app;
    try {
        app = std::make_unique<App>(&window, *catalogue, session.get(), true);
    } catch (const std::exception& failure) {
        // The catalogue opened but its preferences could not be read.
        app.reset();
        session->close();
        showerror(&window, std::string("Carvenne"), msg("catalogue_open_error", {{"error", error_value(failure)}}));
        return 1;
    }
    window.show();
    if (recovery) {
        app->status().show_status(msg("catalogue_set_aside", {{"path", Value(recovery->set_aside)}}));
        // The restore runs as from the menu: every check, the confirmation, the reload.
        if (recovery->backup)
            QTimer::singleShot(0, app.get(), [&app, backup = *recovery->backup] { app->backups().restore_from(backup); });
    }
    int status = QApplication::exec();
    app.reset();
    session->close();
    if (Sync::worker_running()) {
        // The user chose to close during a scan: the scan is abandoned, not awaited. Its
        // uncommitted transaction is rolled back by SQLite; what it committed stays.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace ombrelis::ui
