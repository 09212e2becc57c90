#pragma once
// A thin RAII layer over the SQLite C API: connection, prepared statement, bound parameters.
// Every SQLite failure becomes a DatabaseError with SQLite's text and extended code.
// A Connection belongs to the thread that opened it.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/failures.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ombrelis::db {

// A bound parameter: NULL, integer, real or text.
class Param {
public:
    Param(std::nullptr_t) : v_(nullptr) {}
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    Param(T n) : v_(static_cast<std::int64_t>(n)) {}
    Param(double d) : v_(d) {}
    Param(const char* s) : v_(std::string(s)) {}
    Param(std::string s) : v_(std::move(s)) {}
    Param(std::string_view s) : v_(std::string(s)) {}
    const auto& value() const { return v_; }

private:
    std::variant<std::nullptr_t, std::int64_t, double, std::string> v_;
};
using Params = std::vector<Param>;

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt, bool implicit_begin = false)
        : db_(db), stmt_(stmt), implicit_begin_(implicit_begin) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Resets the statement and binds the parameters in order (1-based positions).
    Statement& bind(const Params& params);
    Statement& bind(int position, const Param& param);
    // Binds without copying, for loops that write many rows: the text must stay alive and
    // unchanged until the statement is stepped.
    Statement& bind_integer(int position, std::int64_t value);
    Statement& bind_text(int position, std::string_view text);
    // Advances to the next row; false when done.
    bool step();
    // Steps through to the end (for writes).
    void run();
    void reset();

    int column_count() const;
    std::string column_name(int i) const;
    // The position of a result column by name; throws InvalidValue if absent.
    int column_index(std::string_view name) const;
    bool is_null(int i) const;
    std::int64_t integer(int i) const;
    double real(int i) const;
    std::string text(int i) const;
    std::int64_t integer(std::string_view name) const { return integer(column_index(name)); }
    std::string text(std::string_view name) const { return text(column_index(name)); }
    bool is_null(std::string_view name) const { return is_null(column_index(name)); }

    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool implicit_begin_;
};

enum class OpenMode { read_write_create, read_write, read_only };

class Connection {
public:
    // Opens the file (a path, or a "file:" URI when uri is true).
    static Connection open(const std::string& filename, OpenMode mode = OpenMode::read_write_create,
                           bool uri = false);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements without results.
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    // Prepares, binds and runs one writing statement; returns the number of changed rows.
    int execute(std::string_view sql, const Params& params = {});
    // The first column of the first row, if any row.
    std::optional<std::int64_t> query_integer(std::string_view sql, const Params& params = {});
    std::optional<std::string> query_text(std::string_view sql, const Params& params = {});

    std::int64_t last_insert_rowid() const;
    int changes() const;
    bool in_transaction() const;
    void busy_timeout(int milliseconds);
    // When on, a deferred transaction is begun before the first statement that changes data
    // (insert, update, delete, replace) if none is open; reads stay outside a transaction.
    void set_implicit_begin(bool on) { implicit_begin_ = on; }
    void begin();
    void begin_immediate();
    void commit();
    void rollback() noexcept;
    void close();

    sqlite3* handle() const { return db_; }
    // Raises the DatabaseError of the connection's last failure.
    [[noreturn]] void fail() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    bool implicit_begin_ = false;
};

// Raises a DatabaseError for a result code of db (nullable).
[[noreturn]] void raise(sqlite3* db, int rc);

}  // namespace ombrelis::db
