#pragma once
// Backup and restore of the whole catalogue.
//
// A backup is one standalone SQLite file (rollback journal, no companions) marked with
// APPLICATION_ID and its schema generation. It is copied from the live catalogue through SQLite's
// online backup into an exclusively created temporary beside the destination, checked, and only
// then moved into place. A restore stages the chosen file beside the catalogue, checks it and brings
// it up to the current generation; then, with every other instance shut out, it writes a safety
// copy, replaces the live contents, checks them and goes back to the write-ahead log, putting the
// safety copy back if anything fails after the contents were replaced. Safety copies are never
// deleted.
//
// Thread rules: every operation opens and closes its own connections and may run on any thread;
// the three main operations run on a worker, one at a time. No lock held elsewhere is ever waited
// for: a busy copy or journal switch fails at once.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "core/failures.hpp"
#include "core/sessions.hpp"
#include "core/store/catalogue.hpp"

namespace ombrelis {

inline constexpr std::int64_t APPLICATION_ID = 1129469518;  // "CRVN"
inline constexpr int BACKUP_VERSION = 3;
inline constexpr std::array<int, 3> BACKUP_SCHEMAS{1, 2, 3};
// The schema script of an accepted generation; null for any other.
const std::vector<std::string_view>* backup_schema(int generation);

// A backup that passed every check and waits for the user's confirmation. Immutable; its temporary
// database belongs to whoever holds it, who must close() it whatever follows.
struct PreparedBackup {
    std::filesystem::path path;  // the temporary database, already at BACKUP_VERSION
    std::string name;            // the chosen file's name, for the confirmation question
    std::int64_t collections = 0;
    std::int64_t roots = 0;
    // Deletes the temporary database if it still exists.
    void close() const noexcept;
};

// Saves a backup of the live catalogue. Without `overwrite` the destination must not exist (an
// existing one fails with the system's text); with it, it is replaced in one step. Returns the
// destination's absolute path. BackupError for the checks, OsError, DatabaseError.
std::filesystem::path save_backup(const Catalogue& catalogue, const std::filesystem::path& destination,
                                  bool overwrite = false);

// Stages and checks a chosen backup file. BackupError for every refusal (SQLite failures become
// "backup_unreadable"); OsError when the file cannot be read. Nothing is left behind on failure.
PreparedBackup prepare_restore(const Catalogue& catalogue, const std::filesystem::path& chosen);

// The points of a restore at which a test may intervene (called with the step's name:
// "replace_contents", "reopen"); empty in the program.
using RestoreProbe = std::function<void(std::string_view step)>;

// Replaces the live catalogue's contents with the prepared copy; returns the safety copy's path.
// Fails with the session's or the write lock's refusal before anything changes, or with
// BackupError "safety_copy_error", "restore_interrupted", "restore_previous_reopened",
// "restore_reopen_error".
std::filesystem::path restore_backup(const Catalogue& catalogue, const PreparedBackup& prepared,
                                     CatalogueSession& session, const RestoreProbe& probe = {});

// --- The steps, each an operation of its own -------------------------------------------------

// The path made absolute (links followed), refused with "choisissez_un_autre_fichier_que_le_catalogue"
// when it is the live catalogue, its session or lock file, or one of its SQLite companions, under
// any spelling or through a hard link.
std::filesystem::path protect_active(const Catalogue& catalogue, const std::filesystem::path& path);
// Refuses ("le_fichier_a_des_journaux_sqlite_fermez_la_base") a file with "-wal", "-shm" or
// "-journal" beside it.
void require_standalone(const std::filesystem::path& path);
// A new empty file ".carvenne-<random>.sqlite3" in the folder, created exclusively. OsError,
// naming `shown` when given (the file the user knows) rather than the hidden temporary.
std::filesystem::path temporary_database(const std::filesystem::path& folder, const std::filesystem::path& shown = {});
// Deletes a temporary database with whatever SQLite left beside it ("-journal", "-wal", "-shm").
void remove_temporary(const std::filesystem::path& path) noexcept;
// The database opened read-only by URI, untrusted schema, queries only, never waiting.
db::Connection read_only(const std::filesystem::path& path);
// SQLite's online backup from source into target, in one step (one consistent snapshot of the
// source); "le_fichier_sqlite_est_occupe" when it meets a busy or locked database.
void copy_sqlite(db::Connection& source, db::Connection& target);
// Copies the source database into the target and switches the target to a rollback journal;
// when marking, stamps it with APPLICATION_ID and BACKUP_VERSION.
void stage_snapshot(const std::filesystem::path& source, const std::filesystem::path& target, bool mark);
// What two schemas are compared by; none when the schema holds a view, a trigger or any object
// other than tables and indexes.
std::optional<std::string> schema_signature(db::Connection& connection);
struct BackupCounts {
    std::int64_t collections = 0;
    std::int64_t roots = 0;
};
// Checks a database as a backup (application id, generation 1 to 3) or as the live catalogue
// (generation 3): schema, integrity, foreign keys. Returns its counts of collections and roots.
BackupCounts validate(const std::filesystem::path& path, bool backup);
// The same checks on an open connection (opened read-only, as read_only() does).
BackupCounts validate(db::Connection& connection, bool backup);
// Refuses a chosen file by its first 20 bytes: "fichier_sqlite_illisible_ou_corrompu" without the
// SQLite header text, "la_sauvegarde_doit_etre_un_fichier_sqlite" unless it keeps a rollback journal.
void check_header(std::string_view header);
// Brings a validated backup of generation 1 or 2 up to BACKUP_VERSION, in one transaction.
void bring_up(db::Connection& connection);
// Sets the catalogue's journal mode ("delete" or "wal"); "impossible_dobtenir_lacces_requis_au_catalogue"
// when SQLite does not report that mode afterwards.
void switch_journal(const std::filesystem::path& catalogue, std::string_view mode);
// Overwrites the catalogue's contents with the source database through the online backup.
void replace_contents(const std::filesystem::path& source, const std::filesystem::path& catalogue);
// Checks the replaced catalogue and puts it back in write-ahead-log mode.
void reopen(const std::filesystem::path& catalogue);

// At start-up, when no other instance holds a session on the catalogue: removes from the
// catalogue's folder the temporaries that an instance ended by force left there (its own plain
// files, named as temporary_database names them, and their SQLite companions). Returns what was
// removed; never fails.
std::vector<std::filesystem::path> remove_leftover_temporaries(const std::filesystem::path& catalogue,
                                                               CatalogueSession& session) noexcept;

// The name of a restore's safety copy for a local time and a random part.
std::string safety_copy_name();

// A catalogue file name: the prefix, the local time and 32 random bits, so two never meet.
std::string stamped_catalogue_name(std::string_view prefix);

}  // namespace ombrelis
