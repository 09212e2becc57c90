// Saving a backup, preparing a restore and restoring: the sequences over the steps.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/backups/backups.hpp"
#include "core/backups/files.hpp"
#include "core/text.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Deletes a temporary when the scope ends, however it ends.
struct Temporary {
    fs::path path;
    ~Temporary() { remove_quietly(path); }
};

// The chosen file's first bytes must be an SQLite header with a rollback journal.
void require_rollback_sqlite(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw OsError(path_utf8(path) + ": " + std::strerror(errno));
    char header[20] = {};
    file.read(header, sizeof header);
    std::size_t got = std::size_t(file.gcount());
    if (file.bad()) throw OsError(path_utf8(path) + ": " + std::strerror(errno));
    if (got < 16 || std::memcmp(header, "SQLite format 3\0", 16) != 0)
        throw BackupError(msg("fichier_sqlite_illisible_ou_corrompu"));
    if (got < 20 || header[18] != 1 || header[19] != 1) throw BackupError(msg("la_sauvegarde_doit_etre_un_fichier_sqlite"));
}

// Brings a staged generation 1 or 2 up to the current schema.
void bring_up(const fs::path& path) {
    db::Connection c = db::Connection::open(path_utf8(path), db::OpenMode::read_write);
    c.busy_timeout(5000);  // a private temporary: nobody else holds it for long
    std::int64_t generation = c.query_integer("PRAGMA user_version").value_or(BACKUP_VERSION);
    if (generation >= BACKUP_VERSION) return;
    c.begin_immediate();
    try {
        if (generation < 2)
            for (std::string_view statement : CLASSIFICATION_SCHEMA) c.exec(statement);
        for (std::string_view statement : WORK_SCHEMA) c.exec(statement);
        c.exec("PRAGMA user_version = " + std::to_string(BACKUP_VERSION));
        c.commit();
    } catch (...) {
        c.rollback();
        throw;
    }
}

fs::path save_to(const Catalogue& catalogue, const fs::path& destination, bool overwrite) {
    fs::path target = protect_active(catalogue, destination);
    require_standalone(target);
    Temporary temporary{temporary_database(target.parent_path())};
    stage_snapshot(catalogue.filename(), temporary.path, true);
    validate(temporary.path, true);
    require_standalone(target);
    backup_files::move_into_place(temporary.path, target, overwrite);
    return target;
}

}  // namespace

void PreparedBackup::close() const noexcept { remove_quietly(path); }

fs::path save_backup(const Catalogue& catalogue, const fs::path& destination, bool overwrite) {
    return save_to(catalogue, destination, overwrite);
}

PreparedBackup prepare_restore(const Catalogue& catalogue, const fs::path& chosen) {
    fs::path source = protect_active(catalogue, chosen);
    require_standalone(source);
    fs::path live = fs::weakly_canonical(fs::absolute(catalogue.filename()));
    Temporary temporary{temporary_database(live.parent_path())};
    try {
        require_rollback_sqlite(source);
        stage_snapshot(source, temporary.path, false);
        BackupCounts counts = validate(temporary.path, true);
        bring_up(temporary.path);
        validate(temporary.path, true);
        PreparedBackup prepared{temporary.path, path_utf8(source.filename()), counts.collections, counts.roots};
        temporary.path.clear();  // now the caller's, until it closes it
        return prepared;
    } catch (const DatabaseError& failure) {
        throw BackupError(msg("backup_unreadable", {{"error", std::string(failure.what())}}));
    }
}

fs::path restore_backup(const Catalogue& catalogue, const PreparedBackup& prepared, CatalogueSession& session,
                        const RestoreProbe& probe) {
    const fs::path live = fs::weakly_canonical(fs::absolute(catalogue.filename()));
    const fs::path safety = live.parent_path() / safety_copy_name();
    CatalogueSession::Exclusive alone = session.exclusive();
    ByteLock lock = catalogue.write_lock();
    validate(prepared.path, true);

    try {
        save_to(catalogue, safety, false);
    } catch (const BackupError& failure) {
        throw BackupError(msg("safety_copy_error", {{"error", error_value(failure)}}));
    } catch (const OsError& failure) {
        throw BackupError(msg("safety_copy_error", {{"error", error_value(failure)}}));
    } catch (const DatabaseError& failure) {
        throw BackupError(msg("safety_copy_error", {{"error", error_value(failure)}}));
    }

    try {
        switch_journal(live, "delete");
    } catch (const std::exception& failure) {
        throw BackupError(msg("restore_interrupted", {{"path", safety}, {"error", error_value(failure)}}));
    }

    try {
        if (probe) probe("replace_contents");
        replace_contents(prepared.path, live);
        if (probe) probe("reopen");
        reopen(live);
        return safety;
    } catch (const std::exception& failure) {
        Value first = error_value(failure);
        try {
            switch_journal(live, "delete");
            replace_contents(safety, live);
            reopen(live);
        } catch (const std::exception& second) {
            throw BackupError(msg("restore_reopen_error", {{"path", safety}, {"error", error_value(second)}}));
        }
        throw BackupError(msg("restore_previous_reopened", {{"path", safety}, {"error", first}}));
    }
}

}  // namespace ombrelis
