/*
 * Defines the catalogue's SQLite schema as ordered lists of statements, lookups over the
 * LIBRARIES, STATES and SORTS tables, and the SQL functions fold() and state_order() that every
 * connection registers. Opening a Catalogue runs in a fixed order: a side-file permission check,
 * folder creation, removal of a stale word index for a new file, refusal of a database without
 * catalogue tables, WAL mode, the full schema, and then one immediate transaction that adds the
 * title_source and author_source columns when they are missing. open_connection gives every
 * connection the same timeout, functions and foreign-key setting, and next_id hands out
 * identifiers from catalogue_ids.
 */
#include "core/store/catalogue.hpp"

#include <sqlite3.h>

#include <set>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "core/failures.hpp"
#include "core/store/word_index.hpp"
#include "core/text.hpp"

namespace ombrelis {

// The statements are kept exactly as written here: backups are compared with an empty database
// built from them, column by column and index by index.
#define OMBRELIS_V1_STATEMENTS                                                                          \
    "CREATE TABLE IF NOT EXISTS collections (\n"                                                        \
    "    id INTEGER PRIMARY KEY,\n"                                                                     \
    "    name TEXT NOT NULL UNIQUE\n"                                                                   \
    ")",                                                                                                \
        "CREATE TABLE IF NOT EXISTS collection_libraries (\n"                                           \
        "    collection_id INTEGER PRIMARY KEY REFERENCES collections(id) ON DELETE CASCADE,\n"         \
        "    library TEXT NOT NULL\n"                                                                   \
        ")",                                                                                            \
        "CREATE INDEX IF NOT EXISTS collection_libraries_by_library\n"                                  \
        "    ON collection_libraries(library, collection_id)",                                          \
        "CREATE TABLE IF NOT EXISTS library_extension_filters (\n"                                      \
        "    library TEXT PRIMARY KEY,\n"                                                               \
        "    extensions TEXT NOT NULL\n"                                                                \
        ")",                                                                                            \
        "CREATE TABLE IF NOT EXISTS extension_filters (\n"                                              \
        "    collection_id INTEGER PRIMARY KEY REFERENCES collections(id) ON DELETE CASCADE,\n"         \
        "    extensions TEXT NOT NULL\n"                                                                \
        ")",                                                                                            \
        "CREATE TABLE IF NOT EXISTS roots (\n"                                                          \
        "    id INTEGER PRIMARY KEY,\n"                                                                 \
        "    collection_id INTEGER NOT NULL REFERENCES collections(id),\n"                              \
        "    path TEXT NOT NULL,\n"                                                                     \
        "    volume TEXT NOT NULL,\n"                                                                   \
        "    relative TEXT NOT NULL,\n"                                                                 \
        "    state TEXT NOT NULL DEFAULT 'new',\n"                                                      \
        "    revision INTEGER NOT NULL DEFAULT 0,\n"                                                    \
        "    UNIQUE (collection_id, volume, relative)\n"                                                \
        ")",                                                                                            \
        "CREATE TABLE IF NOT EXISTS entries (\n"                                                        \
        "    root_id INTEGER NOT NULL REFERENCES roots(id),\n"                                          \
        "    relative TEXT NOT NULL,\n"                                                                 \
        "    parent TEXT NOT NULL,\n"                                                                   \
        "    name TEXT NOT NULL,\n"                                                                     \
        "    volume_path TEXT NOT NULL,\n"                                                              \
        "    kind TEXT NOT NULL,\n"                                                                     \
        "    extension TEXT NOT NULL,\n"                                                                \
        "    size INTEGER NOT NULL,\n"                                                                  \
        "    modified INTEGER NOT NULL,\n"                                                              \
        "    first_seen INTEGER NOT NULL,\n"                                                            \
        "    title TEXT NOT NULL,\n"                                                                    \
        "    author TEXT NOT NULL,\n"                                                                   \
        "    state TEXT NOT NULL,\n"                                                                    \
        "    title_source TEXT NOT NULL DEFAULT '',\n"                                                  \
        "    author_source TEXT NOT NULL DEFAULT '',\n"                                                 \
        "    PRIMARY KEY (root_id, relative, kind)\n"                                                   \
        ")",                                                                                            \
        "CREATE TABLE IF NOT EXISTS ui_preferences (\n"                                                 \
        "    name TEXT PRIMARY KEY,\n"                                                                  \
        "    value TEXT NOT NULL\n"                                                                     \
        ")",                                                                                            \
        "CREATE TABLE IF NOT EXISTS column_widths (\n"                                                  \
        "    column_name TEXT PRIMARY KEY,\n"                                                           \
        "    width INTEGER NOT NULL CHECK (width > 0)\n"                                                \
        ")",                                                                                            \
        "CREATE TABLE IF NOT EXISTS catalogue_ids (\n"                                                  \
        "    kind TEXT PRIMARY KEY,\n"                                                                  \
        "    last_id INTEGER NOT NULL\n"                                                                \
        ")",                                                                                            \
        "INSERT OR IGNORE INTO catalogue_ids (kind, last_id)\n"                                         \
        "    SELECT 'collections', COALESCE(MAX(id), 0) FROM collections",                              \
        "INSERT OR IGNORE INTO catalogue_ids (kind, last_id)\n"                                         \
        "    SELECT 'roots', COALESCE(MAX(id), 0) FROM roots",                                          \
        "CREATE INDEX IF NOT EXISTS entries_volume_path ON entries(volume_path)",                       \
        "CREATE INDEX IF NOT EXISTS entries_parent ON entries(root_id, parent, kind)"

// Second-generation tables. Tags are unique per library by name_key, not by name. file_tags and
// favorites point to a location (volume, volume_path) rather than to a row of entries, and
// deleting a tag cascades to its file_tags.
#define OMBRELIS_CLASSIFICATION_STATEMENTS                                                              \
    "CREATE TABLE IF NOT EXISTS tags (\n"                                                               \
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                                       \
    "    library TEXT NOT NULL,\n"                                                                      \
    "    name TEXT NOT NULL,\n"                                                                         \
    "    name_key TEXT NOT NULL,\n"                                                                     \
    "    UNIQUE (library, name_key)\n"                                                                  \
    ")",                                                                                                \
        "CREATE TABLE IF NOT EXISTS file_tags (\n"                                                      \
        "    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,\n"                          \
        "    volume TEXT NOT NULL,\n"                                                                   \
        "    volume_path TEXT NOT NULL,\n"                                                              \
        "    PRIMARY KEY (tag_id, volume, volume_path)\n"                                               \
        ")",                                                                                            \
        "CREATE INDEX IF NOT EXISTS file_tags_by_location ON file_tags(volume, volume_path, tag_id)",   \
        "CREATE TABLE IF NOT EXISTS favorites (\n"                                                      \
        "    library TEXT NOT NULL,\n"                                                                  \
        "    volume TEXT NOT NULL,\n"                                                                   \
        "    volume_path TEXT NOT NULL,\n"                                                              \
        "    PRIMARY KEY (library, volume, volume_path)\n"                                              \
        ")"

// Third-generation tables. Because (volume, volume_path) is the primary key of work_members, a
// location belongs to at most one work. Deleting a work cascades to its members and its work_tags.
#define OMBRELIS_WORK_STATEMENTS                                                                        \
    "CREATE TABLE IF NOT EXISTS works (\n"                                                              \
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                                       \
    "    title TEXT NOT NULL\n"                                                                         \
    ")",                                                                                                \
        "CREATE TABLE IF NOT EXISTS work_members (\n"                                                   \
        "    volume TEXT NOT NULL,\n"                                                                   \
        "    volume_path TEXT NOT NULL,\n"                                                              \
        "    work_id INTEGER NOT NULL REFERENCES works(id) ON DELETE CASCADE,\n"                        \
        "    PRIMARY KEY (volume, volume_path)\n"                                                       \
        ")",                                                                                            \
        "CREATE INDEX IF NOT EXISTS work_members_by_work ON work_members(work_id)",                     \
        "CREATE TABLE IF NOT EXISTS work_tags (\n"                                                      \
        "    work_id INTEGER NOT NULL REFERENCES works(id) ON DELETE CASCADE,\n"                        \
        "    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,\n"                          \
        "    PRIMARY KEY (work_id, tag_id)\n"                                                           \
        ")"

// Each generation's list is the previous one plus its own statements, so SCHEMA_V2 is V1 followed
// by the classification statements, and SCHEMA holds all three. Every statement is CREATE ... IF
// NOT EXISTS or INSERT OR IGNORE, so SCHEMA can run on every open without touching existing rows.
// catalogue_ids is seeded once per kind from MAX(id), because kind is its primary key.
const std::vector<std::string_view> SCHEMA_V1 = {OMBRELIS_V1_STATEMENTS};
const std::vector<std::string_view> CLASSIFICATION_SCHEMA = {OMBRELIS_CLASSIFICATION_STATEMENTS};
const std::vector<std::string_view> SCHEMA_V2 = {OMBRELIS_V1_STATEMENTS, OMBRELIS_CLASSIFICATION_STATEMENTS};
const std::vector<std::string_view> WORK_SCHEMA = {OMBRELIS_WORK_STATEMENTS};
const std::vector<std::string_view> SCHEMA = {OMBRELIS_V1_STATEMENTS, OMBRELIS_CLASSIFICATION_STATEMENTS,
                                              OMBRELIS_WORK_STATEMENTS};

// Linear search by exact name; the result points into LIBRARIES, and it is null when no entry
// matches.
const LibraryInfo* find_library(std::string_view name) {
    for (const auto& l : LIBRARIES)
        if (name == l.name) return &l;
    return nullptr;
}

const StateInfo* find_state(std::string_view state) {
    for (const auto& s : STATES)
        if (state == s.state) return &s;
    return nullptr;
}

// An unknown state is not refused: the state text itself becomes the message key.
Message state_label(std::string_view state) {
    const StateInfo* s = find_state(state);
    return msg(s ? s->label : std::string(state));
}

// Matches on the label, not on a key, and returns null for an unknown label.
const SortInfo* find_sort(std::string_view label) {
    for (const auto& s : SORTS)
        if (label == s.label) return &s;
    return nullptr;
}

// True only for labels listed in DEFAULT_DESCENDING; any other label, including an unknown one,
// sorts ascending by default.
bool default_descending(std::string_view label) {
    for (const char* d : DEFAULT_DESCENDING)
        if (label == d) return true;
    return false;
}

namespace {

void fold_function(sqlite3_context* context, int, sqlite3_value** argv) {
    // Only text is accepted. NULL, numbers and blobs make the calling statement fail with this
    // error message.
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_error(context, "fold() needs a text", -1);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // Called once per file by a search: the buffer is kept between calls, and SQLite copies the
    // result into the register it reuses row after row, so no row allocates.
    thread_local std::string folded;
    // clear() keeps the capacity, so a buffer already grown by a long name is reused for the next
    // row.
    folded.clear();
    // The length is read after sqlite3_value_text, so it counts the UTF-8 bytes of that text and
    // does not stop at an embedded NUL.
    fold_append(folded, std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because the next call
    // overwrites folded.
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The French labels of STATES, folded: sorting by state follows them in every interface language.
// They are written here rather than read from the loaded message catalogue, so the order never
// depends on which catalogues a thread has loaded, and a test keeps them equal to fr.json. In
// code-point order the result is: absent, accès impossible, disponible, hors ligne, inventaire
// partiel, à relocaliser, à synchroniser. Files that are gone or unreadable come first, readable
// ones next, and the roots that wait for the user (relocate, synchronise) last, since "à" sorts
// after every unaccented letter.
constexpr std::pair<std::string_view, std::string_view> STATE_ORDER[] = {
    {"new", "à synchroniser"},  {"available", "disponible"},   {"partial", "inventaire partiel"},
    {"offline", "hors ligne"},  {"relocate", "à relocaliser"}, {"error", "accès impossible"},
    {"missing", "absent"},
};

// Worked order: 'missing' maps to "absent" and 'new' to "à synchroniser", so ORDER BY
// state_order(state) puts missing roots first and new ones last. SQLITE_STATIC is sound here
// because the labels are literals. A non-text value or an unlisted state fails the statement.
void state_order_function(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        std::string_view state(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                               static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
        for (const auto& [key, label] : STATE_ORDER)
            if (state == key) {
                sqlite3_result_text64(context, label.data(), label.size(), SQLITE_STATIC, SQLITE_UTF8);
                return;
            }
    }
    sqlite3_result_error(context, "state_order() needs a known state", -1);
}

std::vector<std::string> entry_columns(db::Connection& c) {
    std::vector<std::string> names;
    auto s = c.prepare("PRAGMA table_info(entries)");
    int name = s.column_index("name");
    while (s.step()) names.push_back(s.text(name));
    return names;
}

}  // namespace

void register_functions(db::Connection& connection) {
    // SQLITE_DETERMINISTIC lets SQLite treat equal arguments as giving equal results, for example
    // in index expressions. The second function is registered only if the first succeeded, and the
    // first failing code is raised.
    int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int rc = sqlite3_create_function_v2(connection.handle(), "fold", 1, flags, nullptr, fold_function, nullptr,
                                        nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(connection.handle(), "state_order", 1, flags, nullptr, state_order_function,
                                        nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) db::raise(connection.handle(), rc);
}

namespace {

#ifndef _WIN32
// SQLite gives its "-wal" and "-shm" files the mode of the catalogue file. Opened while read-only,
// the catalogue leaves them read-only behind, and once its own permission is fixed SQLite still
// cannot write through them. So a catalogue that cannot be written is refused before SQLite makes
// any side file, and side files left read-only beside a writable catalogue take its mode again
// (they are this program's own files, which SQLite reuses or recreates).
void prepare_side_files(const std::filesystem::path& path) {
    struct stat catalogue;
    // A failed stat is taken as a catalogue not made yet, so there is nothing to check.
    if (::stat(path.c_str(), &catalogue) != 0) return;  // a new catalogue
    // access() checks against the real user, so a catalogue this process cannot write is refused
    // before SQLite opens it and leaves read-only side files.
    if (::access(path.c_str(), W_OK) != 0)
        throw OsError(msg("le_fichier_est_en_lecture_seule", {{"path", path.string()}, {"error", std::string(std::strerror(errno))}}));
    for (const char* suffix : {"-wal", "-shm"}) {
        auto side = path.string() + suffix;
        struct stat status;
        // lstat plus S_ISREG skips missing side files, symbolic links and anything that is not a
        // plain file, so chmod never acts through a link.
        if (::lstat(side.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::access(side.c_str(), W_OK) == 0) continue;
        // Failing here (a file of another user) leaves SQLite to say why it cannot open.
        ::chmod(side.c_str(), (catalogue.st_mode & 0777) | S_IRUSR | S_IWUSR);
    }
}
#else
// Windows gives SQLite's side files no read-only attribute of the catalogue's.
void prepare_side_files(const std::filesystem::path&) {}
#endif

// The columns of a table, by name.
std::set<std::string> table_columns(db::Connection& c, const std::string& table) {
    std::set<std::string> names;
    auto s = c.prepare("SELECT name FROM pragma_table_info(?1)");
    s.bind(1, table);
    while (s.step()) names.insert(s.text(0));
    return names;
}

// Refuses a file that holds a database but no catalogue (an empty database, another program's
// tables), as SQLite refuses a file that is no database at all: the schema statements would
// otherwise quietly turn it into a catalogue. Every generation has the tables of the first with
// its columns; the two columns that opening adds to older files are not required. An empty file
// is a new catalogue.
void require_catalogue(db::Connection& c, const std::filesystem::path& path) {
    std::error_code ec;
    // A zero size, or a size that cannot be read, skips the check entirely.
    if (std::filesystem::file_size(path, ec) == 0 || ec) return;
    // The required columns come from an in-memory database built from the same SCHEMA_V1
    // statements, so they cannot drift from the schema.
    db::Connection reference = db::Connection::open(":memory:");
    for (std::string_view statement : SCHEMA_V1) reference.exec(statement);
    // Only these three tables are checked. A database without an entries table has an empty set,
    // so its first required column already fails.
    for (const std::string table : {"collections", "roots", "entries"}) {
        std::set<std::string> present = table_columns(c, table);
        for (const std::string& column : table_columns(reference, table)) {
            if (column == "title_source" || column == "author_source") continue;
            // The error carries SQLITE_NOTADB, the code SQLite itself gives for a file that is not
            // a database.
            if (!present.count(column))
                throw DatabaseError(msg("le_fichier_ne_contient_pas_de_catalogue"), SQLITE_NOTADB, SQLITE_NOTADB);
        }
    }
}

}  // namespace

Catalogue::Catalogue(std::filesystem::path path) : path_(std::move(path)) {
    // Runs before any connection exists, so SQLite has not yet made side files with the
    // catalogue's mode.
    prepare_side_files(path_);
    std::error_code ec;
    auto folder = path_.parent_path();
    // A bare file name has an empty parent, which means the current folder, so there is nothing to
    // create.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw OsError(msg("impossible_douvrir_ou_de_creer", {{"path", folder.string()}, {"error", ec.message()}}));
    }
    // An index of typed words left beside a catalogue that is made anew describes other files.
    std::error_code absent;
    // This is checked before the first connection opens, and an error from exists() counts as
    // absent, so the index files are removed then too.
    if (!std::filesystem::exists(path_, absent)) remove_word_index_files(path_);
    db::Connection c = open_connection();
    // The check comes before any schema statement, since those would otherwise add catalogue
    // tables to a foreign database.
    require_catalogue(c, path_);
    // WAL is a persistent property of the database file, and it is set before the schema
    // statements write anything.
    c.exec("PRAGMA journal_mode = WAL");
    // On an older catalogue this adds the classification and work tables; on a current one every
    // statement changes nothing.
    for (std::string_view statement : SCHEMA) c.exec(statement);
    // An immediate transaction takes the write lock before the columns are read, so two instances
    // opening the same old file cannot both see a column missing and both add it.
    c.begin_immediate();
    try {
        auto columns = entry_columns(c);
        auto has = [&](const std::string& name) {
            for (const auto& n : columns)
                if (n == name) return true;
            return false;
        };
        // Each missing *_source column is added with the default '', and entries already marked
        // epub with a non-empty value are set to 'epub-embedded'. For example, an epub with a
        // title gets title_source 'epub-embedded', while a pdf keeps ''. Both steps run only while
        // the column is absent. The SQL is built from these two literals only.
        for (const std::string field : {"title", "author"}) {
            std::string source = field + "_source";
            if (has(source)) continue;
            c.exec("ALTER TABLE entries ADD COLUMN " + source + " TEXT NOT NULL DEFAULT ''");
            c.exec("UPDATE entries SET " + source + " = 'epub-embedded' WHERE extension = 'epub' AND " + field +
                   " <> ''");
        }
        c.commit();
    } catch (...) {
        // The rollback discards the whole upgrade, so a failure leaves neither column added, and
        // the original error is rethrown.
        c.rollback();
        throw;
    }
}

db::Connection Catalogue::open_connection() const {
    db::Connection c = db::Connection::open(path_.string());
    // Waits up to 5000 ms on a locked database before SQLite reports it busy.
    c.busy_timeout(5000);
    register_functions(c);
    c.exec("PRAGMA foreign_keys = ON");
    c.set_implicit_begin(true);
    return c;
}

// The lock file is distinct from the ".sessions" file, so write locking and session slots never
// share bytes.
std::filesystem::path Catalogue::lock_path() const {
    auto p = path_;
    p += ".lock";
    return p;
}

ByteLock Catalogue::write_lock() const {
    // Byte 0 of the lock file is tried without waiting; if another holder has it, the call fails
    // at once with OsError.
    auto lock = ByteLock::try_lock(lock_path(), 0, 1);
    if (!lock) throw OsError(msg("catalogue_occupe_attendez_la_fin_de_loperation"));
    return std::move(*lock);
}

// Increment and read happen in one statement through RETURNING, so two connections never get the
// same number. For example, last_id 41 for 'roots' becomes 42, and 42 is returned. Because last_id
// only grows, identifiers are never reused after deletions. An unknown kind updates no row and
// gives InvalidValue.
std::int64_t next_id(db::Connection& connection, std::string_view kind) {
    auto id = connection.query_integer("UPDATE catalogue_ids SET last_id = last_id + 1 WHERE kind = ? RETURNING last_id",
                                       {kind});
    if (!id) throw InvalidValue("unknown identifier kind: " + std::string(kind));
    return *id;
}

}  // namespace ombrelis
