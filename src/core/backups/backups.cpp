// Saving a backup, preparing a restore and restoring: the sequences over the steps.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/backups/backups.hpp"
#include "core/backups/files.hpp"
#include "core/digest.hpp"
#include "core/store/search.hpp"
#include "core/store/word_index.hpp"
#include "core/text.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

// Deletes a temporary, with its journal, when the scope ends, however it ends.
struct Temporary {
    fs::path path;
    ~Temporary() { remove_temporary(path); }
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// Rethrows the failure being handled, told with the file the user knows where it names a hidden
// temporary: the user never chose that name and cannot find the file.
[[noreturn]] void rethrow_naming(const fs::path& temporary, const fs::path& shown) {
    const std::string hidden = path_utf8(temporary);
    const std::string known = path_utf8(shown);
    try {
        throw;
    } catch (const DatabaseError& failure) {
        if (const auto& message = failure.message()) {
            const Value* path = message->field("path");
            if (!path || path->text("fr") != hidden) throw;
            Fields fields = message->fields();
            for (auto& [name, value] : fields)
                if (name == "path") value = Value(shown);
            throw DatabaseError(msg(message->key(), std::move(fields)), failure.code(), failure.extended_code());
        }
        std::string text = failure.what();
        if (text.find(hidden) == std::string::npos) throw;
        replace_all(text, hidden, known);
        throw DatabaseError(text, failure.code(), failure.extended_code());
    } catch (const OsError& failure) {
        std::string text = failure.what();
        if (failure.message() || text.find(hidden) == std::string::npos) throw;
        replace_all(text, hidden, known);
        throw OsError(text);
    }
}

// The chosen file's first bytes must be an SQLite header with a rollback journal. Anything but a
// regular file (a pipe would wait for a writer for ever) is refused before it is read.
void require_rollback_sqlite(const fs::path& path) {
    std::optional<std::string> header = backup_files::read_regular_start(path, 20);
    if (!header)
        throw BackupError(msg("backup_unreadable", {{"error", path_utf8(path) + ": not a regular file"}}));
    check_header(*header);
}

// Brings a staged generation 1 or 2 up to the current schema.
void bring_up_file(const fs::path& path) {
    db::Connection c = db::Connection::open(path_utf8(path), db::OpenMode::read_write);
    c.busy_timeout(5000);  // a private temporary: nobody else holds it for long
    bring_up(c);
}

fs::path save_to(const Catalogue& catalogue, const fs::path& destination, bool overwrite) {
    fs::path target = protect_active(catalogue, destination);
    require_standalone(target);
    Temporary temporary{temporary_database(target.parent_path(), target)};
    try {
        stage_snapshot(catalogue.filename(), temporary.path, true);
        validate(temporary.path, true);
    } catch (const Failure&) {
        rethrow_naming(temporary.path, target);
    }
    require_standalone(target);
    backup_files::move_into_place(temporary.path, target, overwrite);
    temporary.path.clear();
    return target;
}

// The SHA-256 of a file's bytes: whether a catalogue still holds exactly what it held.
std::string file_digest(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw OsError(path_utf8(path) + ": " + std::strerror(errno));
    Sha256 sha;
    std::string buffer(1 << 20, '\0');
    while (file) {
        file.read(buffer.data(), std::streamsize(buffer.size()));
        sha.update(reinterpret_cast<const unsigned char*>(buffer.data()), std::size_t(file.gcount()));
    }
    if (file.bad()) throw OsError(path_utf8(path) + ": " + std::strerror(errno));
    const Sha256::Digest digest = sha.finish();
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

void PreparedBackup::close() const noexcept { remove_temporary(path); }

fs::path save_backup(const Catalogue& catalogue, const fs::path& destination, bool overwrite) {
    return save_to(catalogue, destination, overwrite);
}

PreparedBackup prepare_restore(const Catalogue& catalogue, const fs::path& chosen) {
    fs::path source = protect_active(catalogue, chosen);
    require_standalone(source);
    fs::path live = fs::weakly_canonical(fs::absolute(catalogue.filename()));
    // Read before anything is created: a file that is refused leaves nothing to clean.
    require_rollback_sqlite(source);
    try {
        Temporary temporary{temporary_database(live.parent_path(), live)};
        try {
            stage_snapshot(source, temporary.path, false);
            BackupCounts counts = validate(temporary.path, true);
            bring_up_file(temporary.path);
            validate(temporary.path, true);
            PreparedBackup prepared{temporary.path, path_utf8(source.filename()), counts.collections, counts.roots};
            temporary.path.clear();  // now the caller's, until it closes it
            return prepared;
        } catch (const Failure&) {
            // The temporary lies beside the catalogue: what fails there is told of the catalogue.
            rethrow_naming(temporary.path, live);
        }
    } catch (const DatabaseError& failure) {
        throw BackupError(msg("backup_unreadable", {{"error", error_value(failure)}}));
    }
}

fs::path restore_backup(const Catalogue& catalogue, const PreparedBackup& prepared, CatalogueSession& session,
                        const RestoreProbe& probe) {
    const fs::path live = fs::weakly_canonical(fs::absolute(catalogue.filename()));
    const fs::path safety = live.parent_path() / safety_copy_name();
    CatalogueSession::Exclusive alone = session.exclusive();
    ByteLock lock = catalogue.write_lock();
    // Connections that searches keep would read the contents as they were (and their open file
    // would refuse the journal switch): closed, and none kept until the restore is over.
    KeptSearchConnectionsClosed no_kept_connections(live);
    // The index of typed words describes the contents about to be replaced; discarding it first
    // also waits for a refresh of it to end, whose connection would refuse the journal switch.
    discard_word_index(catalogue);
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

    // What the catalogue holds before its contents are replaced: a replacement that fails part
    // way (a full disk) is rolled back by SQLite, and then nothing needs putting back.
    std::string before;
    try {
        switch_journal(live, "delete");
        before = file_digest(live);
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
            bool untouched = false;
            try {
                untouched = file_digest(live) == before;
            } catch (const OsError&) {
                // Unreadable now: put the safety copy back over it.
            }
            if (!untouched) {
                switch_journal(live, "delete");
                replace_contents(safety, live);
            }
            reopen(live);
        } catch (const std::exception& second) {
            throw BackupError(msg("restore_reopen_error", {{"path", safety}, {"error", error_value(second)}}));
        }
        throw BackupError(msg("restore_previous_reopened", {{"path", safety}, {"error", first}}));
    }
}

}  // namespace ombrelis
