/*
 * Wraps SQLite's C API so that every failing call throws a DatabaseError carrying a message, the
 * primary result code and the extended one. Connection::open makes the handle, and prepare gives
 * each Statement that raw handle plus the connection's implicit-begin setting. A Statement binds,
 * steps and reads columns until its destructor finalizes it. raise and throw_failure turn result
 * codes into errors, preferring the connection's own message and file name. Closing a Connection
 * rolls back any open transaction first, including one a Statement's step began implicitly.
 */
#include "core/db.hpp"

#include <sqlite3.h>

namespace ombrelis::db {

namespace {

// The failures that come from the file's place rather than from the program (a folder that
// cannot be written, a read-only file, a full or failing disk) say so in words and name the
// file, SQLite's own text kept beside. A busy, foreign or damaged file is told in the user's
// language too (SQLite's text is English only); others keep SQLite's text alone.
[[noreturn]] void throw_failure(const std::string& text, int code, int extended, const std::string& path) {
    const char* key = nullptr;
    switch (code) {
    // Busy, locked, foreign and damaged files get a message of their own that names no file,
    // whether or not a path is known.
    case SQLITE_BUSY:
    case SQLITE_LOCKED: throw DatabaseError(msg("le_fichier_sqlite_est_occupe"), code, extended);
    case SQLITE_NOTADB: throw DatabaseError(msg("fichier_sqlite_illisible_ou_corrompu"), code, extended);
    case SQLITE_CORRUPT: throw DatabaseError(msg("le_catalogue_sqlite_est_corrompu"), code, extended);
    case SQLITE_CANTOPEN: key = "impossible_douvrir_ou_de_creer"; break;
    case SQLITE_READONLY: key = "le_fichier_est_en_lecture_seule"; break;
    case SQLITE_FULL:
    case SQLITE_IOERR: key = "ecriture_impossible_le_disque_est_plein"; break;
    default: break;
    }
    // key stays null for codes that get no worded message; then, or when no file name is known,
    // SQLite's own text is thrown as it is.
    if (!key || path.empty()) throw DatabaseError(text, code, extended);
    throw DatabaseError(msg(key, {{"path", path}, {"error", text}}), code, extended);
}

}  // namespace

void raise(sqlite3* db, int rc) {
    // With no handle only the code can be described, through sqlite3_errstr; with one, the
    // connection's last message is used.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    // The connection's stored extended code may belong to another call than rc; when its low byte
    // does not match rc's primary code, rc itself is kept. Example: rc 5 (SQLITE_BUSY) with a
    // stored 266 gives 266 & 0xff = 10, so extended becomes 5.
    if (db && (extended & 0xff) != (rc & 0xff)) extended = rc;
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    // Masking with 0xff takes the primary code out of an extended one, as SQLITE_IOERR_WRITE 778 &
    // 0xff = 10, SQLITE_IOERR, which is what the switch in throw_failure expects.
    throw_failure(text, rc & 0xff, extended, file ? file : "");
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), implicit_begin_(other.implicit_begin_) {
    // Only stmt_ is cleared, so the moved-from destructor finalizes null, which SQLite treats as a
    // no-op.
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held before is finalized first so it is not leaked.
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        implicit_begin_ = other.implicit_begin_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(const Params& params) {
    // Resetting first lets a statement already stepped be bound again; clearing sets every
    // parameter to NULL, so positions past the list's end bind NULL rather than an older value.
    reset();
    sqlite3_clear_bindings(stmt_);
    int position = 1;
    for (const auto& p : params) bind(position++, p);
    return *this;
}

Statement& Statement::bind(int position, const Param& param) {
    int rc = std::visit(
        [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            // Text is bound with SQLITE_TRANSIENT, so SQLite copies it and the Param may go away
            // before stepping; bind_text uses SQLITE_STATIC instead and copies nothing.
            if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(stmt_, position);
            else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(stmt_, position, v);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt_, position, v);
            else return sqlite3_bind_text64(stmt_, position, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        },
        param.value());
    if (rc != SQLITE_OK) raise(db_, rc);
    return *this;
}

Statement& Statement::bind_integer(int position, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_, position, value); rc != SQLITE_OK) raise(db_, rc);
    return *this;
}

Statement& Statement::bind_text(int position, std::string_view text) {
    // A text's data pointer may be null when it is empty; SQLite would then bind NULL.
    const char* data = text.empty() ? "" : text.data();
    if (int rc = sqlite3_bind_text64(stmt_, position, data, text.size(), SQLITE_STATIC, SQLITE_UTF8); rc != SQLITE_OK)
        raise(db_, rc);
    return *this;
}

namespace {
// Decides whether a statement should open an implicit transaction: read-only ones never do, others
// only when their first word, after spaces, tabs and line breaks, is one of these, compared
// case-insensitively. A CREATE TABLE, for instance, is not read-only but gets no BEGIN.
bool changes_data(sqlite3_stmt* stmt) {
    if (sqlite3_stmt_readonly(stmt)) return false;
    const char* sql = sqlite3_sql(stmt);
    while (*sql == ' ' || *sql == '\n' || *sql == '\t' || *sql == '\r') ++sql;
    for (const char* word : {"INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"})
        if (sqlite3_strnicmp(sql, word, static_cast<int>(std::char_traits<char>::length(word))) == 0) return true;
    return false;
}
}  // namespace

bool Statement::step() {
    // The BEGIN is issued only before the first step (the statement is not busy yet), only when no
    // transaction is open, and only for data changes; the transaction then stays open until
    // commit, rollback or close.
    if (implicit_begin_ && !sqlite3_stmt_busy(stmt_) && sqlite3_get_autocommit(db_) && changes_data(stmt_)) {
        int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) raise(db_, rc);
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // raise never returns, so no value is needed after it.
    raise(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
    const char* name = sqlite3_column_name(stmt_, i);
    return name ? name : "";
}

int Statement::column_index(std::string_view name) const {
    int n = column_count();
    // Names are compared exactly, and when names repeat the first matching column wins.
    for (int i = 0; i < n; ++i)
        if (name == sqlite3_column_name(stmt_, i)) return i;
    throw InvalidValue("no such result column: " + std::string(name));
}

bool Statement::is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
std::int64_t Statement::integer(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::real(int i) const { return sqlite3_column_double(stmt_, i); }

std::string Statement::text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // A NULL column gives a null pointer and so an empty string.
    if (!p) return {};
    // The byte count is read after sqlite3_column_text so that it measures the text form; using it
    // keeps any embedded NUL bytes.
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

Connection Connection::open(const std::string& filename, OpenMode mode, bool uri) {
    // NOMUTEX leaves out SQLite's per-connection locking, in line with a Connection staying on the
    // thread that opened it.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
    }
    if (uri) flags |= SQLITE_OPEN_URI;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may hand back a handle even on failure, so its message is read before
        // the handle is closed. With a URI the file name is left out of the message.
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int extended = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw_failure(text, rc & 0xff, extended, uri ? std::string() : filename);
    }
    // From here on SQLite returns extended codes, which raise masks back to primary ones.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_), implicit_begin_(other.implicit_begin_) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The current connection is closed, rolling back its transaction, before the other's
        // handle is taken.
        close();
        db_ = other.db_;
        implicit_begin_ = other.implicit_begin_;
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    if (db_) {
        // Any open transaction, implicit ones included, is rolled back, so uncommitted writes are
        // lost on close. Setting db_ to null makes a second close and the destructor no-ops.
        rollback();
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Connection::fail() const { raise(db_, sqlite3_errcode(db_)); }

void Connection::exec(std::string_view sql) {
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) raise(db_, rc);
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is prepared; with a null tail pointer the rest of the text
    // is not compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) raise(db_, rc);
    return Statement(db_, stmt, implicit_begin_);
}

int Connection::execute(std::string_view sql, const Params& params) {
    Statement s = prepare(sql);
    s.bind(params);
    s.run();
    // changes() is read while s is still alive; it gives the count of the most recent insert,
    // update or delete, which is the statement just run when it is one of these.
    return changes();
}

std::optional<std::int64_t> Connection::query_integer(std::string_view sql, const Params& params) {
    Statement s = prepare(sql);
    s.bind(params);
    // Only the first row is stepped; no row, or a NULL first column, gives nullopt.
    if (!s.step() || s.is_null(0)) return std::nullopt;
    return s.integer(0);
}

std::optional<std::string> Connection::query_text(std::string_view sql, const Params& params) {
    Statement s = prepare(sql);
    s.bind(params);
    if (!s.step() || s.is_null(0)) return std::nullopt;
    return s.text(0);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
void Connection::begin() { exec("BEGIN"); }
void Connection::begin_immediate() { exec("BEGIN IMMEDIATE"); }
void Connection::commit() {
    // With no transaction open, commit does nothing rather than failing.
    if (in_transaction()) exec("COMMIT");
}
void Connection::rollback() noexcept {
    // Errors are ignored so that close and the destructor can call this; the null check allows it
    // on a moved-from or closed connection.
    if (db_ && in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

}  // namespace ombrelis::db
