// The steps of backups and restores: guarding the live catalogue, temporaries, read-only opening,
// online copies, schema signatures and validation, journal switches.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <system_error>

#include "core/backups/backups.hpp"
#include "core/backups/files.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

// Resolves links in the part of the path that exists, so two spellings of one file compare equal.
// weakly_canonical keeps a tail that does not exist yet as written, so a destination still to be
// created passes. Any error becomes an OsError naming the path as given.
fs::path absolute_final(const fs::path& path) {
#ifdef _WIN32
    // Device paths (\\.\pipe\..., \\?\...) are absolute and final already; mingw's
    // weakly_canonical would turn one into a path on the current drive.
    const std::wstring& text = path.native();
    if (text.starts_with(L"\\\\.\\") || text.starts_with(L"\\\\?\\")) return path;
#endif
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) throw OsError(path_utf8(path) + ": " + error.message());
    fs::path final = fs::weakly_canonical(absolute, error);
    if (error) throw OsError(path_utf8(path) + ": " + error.message());
    return final;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    // Appended to the last component rather than added as a new one: "cat.sqlite3" with "-wal"
    // gives "cat.sqlite3-wal". Going through u8string reads the suffix bytes as UTF-8 on every
    // system.
    out += fs::path(std::u8string(suffix.begin(), suffix.end()));
    return out;
}

// A "file:" URI for SQLite: every byte but unreserved ones and separators percent-encoded, so that
// "?", "#" and "%" in a name stay part of the path.
std::string file_uri(const fs::path& path) {
    // The generic form uses forward slashes on Windows too, so "C:\x" becomes "C:/x" and takes the
    // leading slash below.
    auto generic = fs::absolute(path).generic_u8string();
    std::string text(generic.begin(), generic.end());
    std::string out = "file:";
    if (!text.starts_with('/')) out += '/';  // a Windows drive: file:/C:/...
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : text) {
        // A space becomes "%20"; letters, digits, slashes and the drive's colon pass unchanged.
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Two lower-case digits per byte, high half first: 12 bytes give the 24 digits that temporary
// names and leftover matching expect.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    random_bytes(random.data(), random.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : random) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

db::Connection open_writable(const fs::path& path) {
    db::Connection c = db::Connection::open(path_utf8(path), db::OpenMode::read_write);
    // A zero timeout makes a lock held by any other connection fail at once instead of waiting.
    c.busy_timeout(0);
    return c;
}

// One value of a schema row, typed and length-prefixed so that no two rows encode alike.
void put_column(std::string& out, db::Statement& row, int i) {
    // Types are kept apart: integer 1, text "1" and NULL encode as "i1;", "t1:1;" and "n;".
    switch (sqlite3_column_type(row.handle(), i)) {
    case SQLITE_NULL: out += "n;"; return;
    // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string (-Wrestrict).
    case SQLITE_INTEGER: out += 'i'; out += std::to_string(row.integer(i)); out += ';'; return;
    default: {
        // Reals and blobs are read as text too; the length prefix keeps a ";" or ")" inside a
        // value from reading as a separator.
        const std::string text = row.text(i);
        out += 't';
        out += std::to_string(text.size());
        out += ':';
        out += text;
        out += ';';
    }
    }
}

// Every row of a pragma query over one named object.
void put_rows(std::string& out, db::Connection& connection, std::string_view sql, const std::string& name) {
    db::Statement statement = connection.prepare(sql);
    // The object's name is bound as ?1 and never enters the SQL text.
    statement.bind({name});
    while (statement.step()) {
        out += '(';
        for (int i = 0; i < statement.column_count(); ++i) put_column(out, statement, i);
        out += ')';
    }
    // Each object ends with a newline, so one with no rows still leaves a mark before the next.
    out += '\n';
}

}  // namespace

// Every generation listed in BACKUP_SCHEMAS must be answered here, since expected_signature
// dereferences each result.
const std::vector<std::string_view>* backup_schema(int generation) {
    switch (generation) {
    case 1: return &SCHEMA_V1;
    case 2: return &SCHEMA_V2;
    case 3: return &SCHEMA;
    default: return nullptr;
    }
}

fs::path protect_active(const Catalogue& catalogue, const fs::path& path) {
    fs::path live = absolute_final(catalogue.filename());
    fs::path target = absolute_final(path);
    // The session file and ".lock" are reserved with the companions, so no chosen path can be any
    // file of the open catalogue.
    std::vector<fs::path> reserved{live, sessions_path(live)};
    for (std::string_view suffix : {"-wal", "-shm", "-journal", ".lock"}) reserved.push_back(with_suffix(live, suffix));
    for (const fs::path& forbidden : reserved) {
        std::error_code error;
        // Equality catches the same resolved spelling, equivalent a hard link; its error is
        // ignored because a path that does not exist yet cannot be one of these files.
        if (target == forbidden || fs::equivalent(target, forbidden, error))
            throw BackupError(msg("choisissez_un_autre_fichier_que_le_catalogue"));
    }
    return target;
}

void require_standalone(const fs::path& path) {
    for (std::string_view suffix : backup_files::SQLITE_COMPANIONS) {
        std::error_code error;
        // Only presence counts; an error while checking is taken as absent.
        if (fs::exists(with_suffix(path, suffix), error))
            throw BackupError(msg("le_fichier_a_des_journaux_sqlite_fermez_la_base"));
    }
}

fs::path temporary_database(const fs::path& folder, const fs::path& shown) {
    // A name already taken is drawn again: an existing file is never reused.
    for (int attempt = 0;; ++attempt) {
        fs::path path = folder / (std::string(backup_files::TEMPORARY_PREFIX) +
                                  random_hex(backup_files::TEMPORARY_RANDOM_BYTES) +
                                  std::string(backup_files::TEMPORARY_SUFFIX));
        // create_exclusive returns false only when the name is taken, and then a new name is
        // drawn.
        if (backup_files::create_exclusive(path, shown.empty() ? path : shown)) return path;
        // Nine draws in all (attempts 0 to 8) before failing with the system's text for an
        // existing file.
        if (attempt >= 8) throw OsError(path_utf8(shown.empty() ? path : shown) + ": " + std::strerror(EEXIST));
    }
}

void remove_temporary(const fs::path& path) noexcept {
    // Without this, an empty path would make the loop below remove "-wal", "-shm" and "-journal"
    // from the current folder.
    if (path.empty()) return;
    std::error_code ignored;
    fs::remove(path, ignored);
    // A write that failed half-way (a full disk) may leave SQLite's journal beside it.
    for (std::string_view suffix : backup_files::SQLITE_COMPANIONS) fs::remove(with_suffix(path, suffix), ignored);
}

db::Connection read_only(const fs::path& path) {
    // With mode=ro SQLite never creates the file or its journal; file_uri's encoding keeps a "?"
    // in the name out of the query part.
    db::Connection c = db::Connection::open(file_uri(path) + "?mode=ro", db::OpenMode::read_only, true);
    c.busy_timeout(0);
    // With trusted_schema off, functions with side effects cannot run from the file's own views,
    // triggers or defaults; query_only refuses every write through this connection.
    c.exec("PRAGMA trusted_schema = OFF");
    c.exec("PRAGMA query_only = ON");
    return c;
}

void copy_sqlite(db::Connection& source, db::Connection& target) {
    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    if (!backup) target.fail();
    // Every page in one step, inside the one read transaction that the step holds on the source:
    // the copy is a consistent snapshot, and a commit made elsewhere meanwhile cannot make it start
    // over, as it would between steps.
    int rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_DONE) {
        sqlite3_backup_finish(backup);
        // The low byte is the primary code, so an extended code such as SQLITE_BUSY_SNAPSHOT still
        // counts as busy. The backup object is finished before throwing.
        int code = rc & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) throw BackupError(msg("le_fichier_sqlite_est_occupe"));
        db::raise(target.handle(), rc);
    }
    // finish returns the error left by the step; only SQLITE_OK means the copy is complete.
    rc = sqlite3_backup_finish(backup);
    if (rc != SQLITE_OK) db::raise(target.handle(), rc);
}

void stage_snapshot(const fs::path& source, const fs::path& target, bool mark) {
    db::Connection from = read_only(source);
    db::Connection to = open_writable(target);
    copy_sqlite(from, to);
    from.close();
    // SQLite answers with the mode in force afterwards; anything but "delete" means the switch did
    // not happen, and staging is refused.
    if (to.query_text("PRAGMA journal_mode = DELETE") != "delete")
        throw BackupError(msg("impossible_de_preparer_un_fichier_de_sauvegarde"));
    if (mark) {
        // Both values live in the file header, so the marks travel with the file into any later
        // copy.
        to.exec("PRAGMA application_id = " + std::to_string(APPLICATION_ID));
        to.exec("PRAGMA user_version = " + std::to_string(BACKUP_VERSION));
    }
}

std::optional<std::string> schema_signature(db::Connection& connection) {
    std::string out;
    std::vector<std::string> tables;
    auto objects = connection.prepare(
        "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY type, name");
    while (objects.step()) {
        std::string type = objects.text(0), name = objects.text(1);
        // A view, trigger or other object ends the signature at once with none, which validate
        // refuses.
        if (type != "table" && type != "index") return std::nullopt;
        // Sorting by type and name makes the text independent of creation order; each name carries
        // its length.
        out += type + "\t" + std::to_string(name.size()) + ":" + name + "\n";
        if (type == "table") tables.push_back(name);
    }
    for (const std::string& table : tables) {
        out += "table " + std::to_string(table.size()) + ":" + table + "\n";
        put_rows(out, connection,
                 "SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)", table);
        put_rows(out, connection, "SELECT * FROM pragma_foreign_key_list(?1)", table);
        db::Statement indexes =
            connection.prepare("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1) ORDER BY name");
        indexes.bind({table});
        while (indexes.step()) {
            out += "index ";
            for (int i = 0; i < 4; ++i) put_column(out, indexes, i);
            out += '\n';
            put_rows(out, connection, "SELECT * FROM pragma_index_xinfo(?1)", indexes.text(0));
        }
    }
    return out;
}

namespace {

// The signature of a generation's own schema, built once on an empty in-memory database: every
// check of every restore compares against it.
const std::string& expected_signature(int generation) {
    // Built on first use; if a schema script throws, the exception leaves the first call and the
    // next call builds again.
    static const std::array<std::string, 3> signatures = [] {
        std::array<std::string, 3> out;
        for (int g : BACKUP_SCHEMAS) {
            db::Connection expected = db::Connection::open(":memory:");
            for (std::string_view statement : *backup_schema(g)) expected.exec(statement);
            // Slot g - 1 holds generation g: generation 1 in slot 0.
            out[std::size_t(g - 1)] = *schema_signature(expected);
        }
        return out;
    }();
    // at() throws out_of_range for a generation outside 1 to 3.
    return signatures.at(std::size_t(generation - 1));
}

}  // namespace

BackupCounts validate(const fs::path& path, bool backup) {
    // Opened read-only, so no check ever writes to the file.
    db::Connection c = read_only(path);
    return validate(c, backup);
}

BackupCounts validate(db::Connection& c, bool backup) {
    int generation = BACKUP_VERSION;
    if (backup) {
        // A file without the id, or where the query returns none, is refused before its version is
        // read.
        if (c.query_integer("PRAGMA application_id") != APPLICATION_ID)
            throw BackupError(msg("ce_fichier_nest_pas_une_sauvegarde_de_ma"));
        std::int64_t version = c.query_integer("PRAGMA user_version").value_or(0);
        // The clamp keeps a large version from wrapping in the int conversion: 4294967297 becomes
        // 1000, which has no schema and is refused, instead of wrapping to 1.
        if (!backup_schema(int(std::clamp<std::int64_t>(version, 0, 1000))))
            throw BackupError(msg("cette_version_de_sauvegarde_nest_pas_prise_en"));
        generation = int(version);
    }
    std::optional<std::string> found = schema_signature(c);
    // Whole strings are compared: one extra index, column or changed default refuses the file.
    if (!found || *found != expected_signature(generation))
        throw BackupError(msg("le_schema_de_la_sauvegarde_est_incompatible"));

    auto integrity = c.prepare("PRAGMA integrity_check");
    std::vector<std::string> answers;
    while (integrity.step()) answers.push_back(integrity.text(0));
    // A healthy file answers with exactly one row "ok"; any other list, including an empty one,
    // refuses it.
    if (answers != std::vector<std::string>{"ok"}) throw BackupError(msg("le_catalogue_sqlite_est_corrompu"));
    // One row is enough to refuse; the check runs whether or not enforcement is on.
    if (c.prepare("PRAGMA foreign_key_check").step())
        throw BackupError(msg("le_catalogue_contient_des_references_invalides"));
    // A count that comes back as none is taken as 0.
    return {c.query_integer("SELECT COUNT(*) FROM collections").value_or(0),
            c.query_integer("SELECT COUNT(*) FROM roots").value_or(0)};
}

void check_header(std::string_view header) {
    // The first 16 bytes must be the SQLite text with its closing NUL. Bytes 18 and 19 are the
    // write and read versions, 1 for a rollback journal and 2 for WAL, so a WAL file gets the
    // second refusal. A 17-byte header passes the first test and fails the second.
    if (header.size() < 16 || header.substr(0, 16) != std::string_view("SQLite format 3\0", 16))
        throw BackupError(msg("fichier_sqlite_illisible_ou_corrompu"));
    if (header.size() < 20 || header[18] != 1 || header[19] != 1)
        throw BackupError(msg("la_sauvegarde_doit_etre_un_fichier_sqlite"));
}

void bring_up(db::Connection& c) {
    // A missing user_version counts as current and is left alone. Generation 1 gets the
    // classification and work tables, generation 2 only the work tables.
    std::int64_t generation = c.query_integer("PRAGMA user_version").value_or(BACKUP_VERSION);
    if (generation >= BACKUP_VERSION) return;
    // The write lock is taken at once; on any failure the rollback leaves the file at its old
    // generation.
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

void switch_journal(const fs::path& catalogue, std::string_view mode) {
    std::optional<std::string> reported;
    try {
        db::Connection c = open_writable(catalogue);
        // The connection closes at the end of the try, before the answer is compared.
        reported = c.query_text("PRAGMA journal_mode = " + std::string(mode));
    } catch (const DatabaseError&) {
        // Another connection holds the file: the mode cannot change now.
    }
    if (reported != mode) throw BackupError(msg("impossible_dobtenir_lacces_requis_au_catalogue"));
}

void replace_contents(const fs::path& source, const fs::path& catalogue) {
    db::Connection from = read_only(source);
    db::Connection to = open_writable(catalogue);
    // The catalogue's pages are overwritten through its own file, so its path and identity stay; a
    // busy catalogue fails at once.
    copy_sqlite(from, to);
}

void reopen(const fs::path& catalogue) {
    // It is checked as the live catalogue (generation 3, no application id) before the write-ahead
    // log comes back; any failure leaves the rollback journal in place.
    validate(catalogue, false);
    switch_journal(catalogue, "wal");
}

std::string stamped_catalogue_name(std::string_view prefix) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    // No colons in the stamp, so the name is valid on Windows; 19 characters fit in the buffer.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    // The first 8 hexadecimal digits of a version-4 UUID are 32 random bits.
    return std::string(prefix) + stamp + "-" + random_hex(4) + ".sqlite3";
}

// Two restores in the same second still get different names through the random part.
std::string safety_copy_name() { return stamped_catalogue_name("catalogue-avant-restauration-"); }

}  // namespace ombrelis
