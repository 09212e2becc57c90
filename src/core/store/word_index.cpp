#include "core/store/word_index.hpp"

#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "core/failures.hpp"
#include "core/store/search.hpp"
#include "core/windows/byte_lock.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

// Changed whenever the stored text or the tables change shape: an index of another format is
// dropped and built again.
constexpr std::int64_t FORMAT = 2;

std::string text_table(std::int64_t root) { return "text_" + std::to_string(root); }

// Trigrams of the folded text, compared exactly (the text is folded already); no positions are
// kept, since a word is looked up as the set of its trigrams and every candidate is then tested.
std::string create_text_table(const std::string& name) {
    return "CREATE VIRTUAL TABLE " + name +
           " USING fts5(text, tokenize = 'trigram case_sensitive 1', content = '', detail = none)";
}

constexpr const char* INDEX_SCHEMA =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    // Every root of the catalogue at the last refresh; `revision` and `path` are those its table
    // was read at and `files` how many files it holds, NULL while it is not built.
    "CREATE TABLE IF NOT EXISTS indexed_roots (id INTEGER PRIMARY KEY, volume TEXT NOT NULL, path TEXT, "
    "revision INTEGER, files INTEGER);";

db::Connection open_index_file(const fs::path& path) {
    db::Connection c = db::Connection::open(path.string());
    // A search reads while a refresh writes; a refresh never waits long for a reader either.
    c.busy_timeout(5000);
    c.exec("PRAGMA journal_mode = WAL");
    // Derived data: after a crash a torn index is found damaged and built again.
    c.exec("PRAGMA synchronous = OFF");
    return c;
}

std::optional<std::int64_t> meta_value(db::Connection& c, const char* key) {
    return c.query_integer("SELECT value FROM meta WHERE key = ?", {key});
}

// Opens the index for writing, creating it, or deleting and creating it again when it is damaged
// or of another format.
db::Connection open_index_for_refresh(const Catalogue& catalogue) {
    const fs::path path = word_index_path(catalogue.filename());
    try {
        db::Connection c = open_index_file(path);
        c.exec(INDEX_SCHEMA);
        auto format = meta_value(c, "format");
        if (format == FORMAT) return c;
        if (!format && !c.query_integer("SELECT 1 FROM indexed_roots LIMIT 1")) {
            c.execute("INSERT INTO meta (key, value) VALUES ('format', ?)", {FORMAT});
            return c;
        }
    } catch (const DatabaseError&) {
        // Damaged: built again below.
    }
    remove_word_index_files(catalogue.filename());
    db::Connection c = open_index_file(path);
    c.exec(INDEX_SCHEMA);
    c.execute("INSERT INTO meta (key, value) VALUES ('format', ?)", {FORMAT});
    return c;
}

struct CatalogueRoot {
    std::string volume;
    std::string path;
    std::int64_t revision = 0;
};

struct IndexedRoot {
    std::string volume;
    std::optional<std::string> path;
    std::optional<std::int64_t> revision;
};

void drop_root_tables(db::Connection& c, std::int64_t root) { c.exec("DROP TABLE IF EXISTS " + text_table(root)); }

// Reads one root's files in one read transaction of the catalogue and writes them, with the
// revision and path they were read at, in one transaction of the index. False when stopped.
//
// A file's text is stored under the row id of its entry, so that a candidate leads straight to its
// row. Row ids stay put while the root's revision does: entries change only through a
// synchronisation of their root (which moves the revision) or the removal of a root of the same
// volume (after which every root of that volume is read again). And a candidate is only ever a
// candidate: the search tests the row it leads to as it tests any file.
bool build_root(db::Connection& catalogue, db::Connection& index, std::int64_t root, const std::atomic<bool>* stop,
                WordIndexRefresh& report) {
    catalogue.begin();
    try {
        auto row = catalogue.prepare("SELECT path, revision FROM roots WHERE id = ?");
        row.bind({root});
        if (!row.step()) {
            // Gone meanwhile: left unbuilt, so the next refresh sees it gone.
            catalogue.rollback();
            return true;
        }
        std::string path = row.text(0);
        std::int64_t revision = row.integer(1);
        auto files = catalogue.prepare(
            "SELECT rowid, relative, title, author FROM entries WHERE root_id = ? AND kind = 'file'");
        files.bind({root});

        index.begin_immediate();
        drop_root_tables(index, root);
        index.exec(create_text_table(text_table(root)));
        auto add_text = index.prepare("INSERT INTO " + text_table(root) + " (rowid, text) VALUES (?, ?)");
        std::string text;
        std::int64_t count = 0;
        while (files.step()) {
            if ((count & 4095) == 0 && stop && stop->load()) {
                index.rollback();
                catalogue.rollback();
                return false;
            }
            ++count;
            text.clear();
            append_matched_text(text, path, files.text(1), files.text(2), files.text(3));
            add_text.reset();
            add_text.bind_integer(1, files.integer(0)).bind_text(2, text);
            add_text.run();
        }
        index.execute("UPDATE indexed_roots SET path = ?, revision = ?, files = ? WHERE id = ?",
                      {path, revision, count, root});
        index.commit();
        catalogue.commit();
        report.files += count;
        ++report.roots_built;
        return true;
    } catch (...) {
        index.rollback();
        catalogue.rollback();
        throw;
    }
}

// The UTF-8 characters of a word.
std::vector<std::string_view> characters(std::string_view word) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t n = 1;
        while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(word.substr(i, n));
        i += n;
    }
    return out;
}

// The freshness test of the index for a set of roots (`roots_from`, with its arguments first):
// how many reasons there are not to trust it, or NULL when its marks are missing.
std::string stale_count_sql(const std::string& roots_from) {
    return "SELECT (SELECT count(*) " + roots_from +
           " AND NOT EXISTS (SELECT 1 FROM words.indexed_roots AS known WHERE known.id = roots.id "
           "AND known.revision = roots.revision AND known.path = roots.path)) "
           "+ (SELECT count(*) FROM words.indexed_roots AS known WHERE NOT EXISTS "
           "(SELECT 1 FROM main.roots WHERE roots.id = known.id)) "
           "+ (SELECT last_id FROM main.catalogue_ids WHERE kind = 'roots') "
           "- (SELECT value FROM words.meta WHERE key = 'roots_counter') "
           "- (SELECT count(*) FROM main.roots WHERE id > (SELECT value FROM words.meta WHERE key = 'roots_counter')) "
           "+ ((SELECT value FROM words.meta WHERE key = 'format') IS NOT " + std::to_string(FORMAT) + ")";
}

bool attach(db::Connection& c, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    auto s = c.prepare("ATTACH DATABASE ? AS words");
    s.bind({path.string()});
    s.run();
    return true;
}

}  // namespace

fs::path word_index_path(const fs::path& catalogue) {
    fs::path p = catalogue;
    p += ".words";
    return p;
}

fs::path word_index_lock_path(const fs::path& catalogue) {
    fs::path p = word_index_path(catalogue);
    p += ".lock";
    return p;
}

void remove_word_index_files(const fs::path& catalogue) {
    const fs::path base = word_index_path(catalogue);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path p = base;
        p += suffix;
        std::error_code ec;
        fs::remove(p, ec);
    }
}

bool discard_word_index(const Catalogue& catalogue, int wait_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        std::optional<ByteLock> lock;
        try {
            lock = ByteLock::try_lock(word_index_lock_path(catalogue.filename()), 0);
        } catch (const OsError&) {
            return false;
        }
        if (lock) {
            remove_word_index_files(catalogue.filename());
            std::error_code ec;
            return !fs::exists(word_index_path(catalogue.filename()), ec);
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

WordIndexRefresh refresh_word_index(const Catalogue& catalogue, const std::atomic<bool>* stop) {
    WordIndexRefresh report;
    std::optional<ByteLock> lock = ByteLock::try_lock(word_index_lock_path(catalogue.filename()), 0);
    if (!lock) return report;
    db::Connection index = open_index_for_refresh(catalogue);
    db::Connection source = catalogue.open_connection();

    // The catalogue's roots and id counter, read together.
    std::map<std::int64_t, CatalogueRoot> present;
    std::int64_t counter = 0;
    source.begin();
    {
        auto s = source.prepare("SELECT id, volume, path, revision FROM roots");
        while (s.step()) present[s.integer(0)] = {s.text(1), s.text(2), s.integer(3)};
        counter = source.query_integer("SELECT last_id FROM catalogue_ids WHERE kind = 'roots'").value_or(0);
    }
    source.commit();

    std::map<std::int64_t, IndexedRoot> known;
    {
        auto s = index.prepare("SELECT id, volume, path, revision FROM indexed_roots");
        while (s.step())
            known[s.integer(0)] = {s.text(1), s.is_null(2) ? std::nullopt : std::optional(s.text(2)),
                                   s.is_null(3) ? std::nullopt : std::optional(s.integer(3))};
    }
    std::optional<std::int64_t> known_counter = meta_value(index, "roots_counter");

    // A root made and removed since the last refresh may have left its files in another root
    // (removal keeps what a nested root covers) without a trace: trust nothing then.
    bool reset = false;
    if (known_counter)
        for (std::int64_t id = *known_counter + 1; id <= counter && !reset; ++id) reset = !present.count(id);
    // The same for a root that the index knew: every root of its volume may have received files.
    std::set<std::string> touched_volumes;
    std::vector<std::int64_t> gone;
    for (const auto& [id, root] : known)
        if (!present.count(id)) {
            gone.push_back(id);
            touched_volumes.insert(root.volume);
        }
    std::vector<std::int64_t> stale;
    for (const auto& [id, root] : present) {
        auto k = known.find(id);
        bool fresh = !reset && k != known.end() && k->second.revision == root.revision && k->second.path == root.path &&
                     !touched_volumes.count(root.volume);
        if (!fresh) stale.push_back(id);
    }

    index.begin_immediate();
    try {
        for (std::int64_t id : gone) {
            drop_root_tables(index, id);
            index.execute("DELETE FROM indexed_roots WHERE id = ?", {id});
        }
        for (std::int64_t id : stale) {
            drop_root_tables(index, id);
            index.execute(
                "INSERT INTO indexed_roots (id, volume, path, revision, files) VALUES (?, ?, NULL, NULL, NULL) "
                "ON CONFLICT (id) DO UPDATE SET volume = excluded.volume, path = NULL, revision = NULL, files = NULL",
                {id, present[id].volume});
        }
        index.execute("INSERT INTO meta (key, value) VALUES ('roots_counter', ?) "
                      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                      {counter});
        index.commit();
    } catch (...) {
        index.rollback();
        throw;
    }
    report.roots_dropped = static_cast<std::int64_t>(gone.size());

    for (std::int64_t id : stale) {
        if (stop && stop->load()) return report;
        if (!build_root(source, index, id, stop, report)) return report;
    }
    report.ran = true;
    return report;
}

bool word_index_current(const Catalogue& catalogue) {
    db::Connection c = catalogue.open_connection();
    try {
        if (!attach(c, word_index_path(catalogue.filename()))) return false;
        c.begin();
        auto stale = c.query_integer(stale_count_sql("FROM main.roots WHERE 1"));
        c.rollback();
        return stale && *stale == 0;
    } catch (const DatabaseError&) {
        return false;
    }
}

std::string word_index_query(const std::vector<std::string>& words) {
    std::set<std::string> trigrams;
    for (const auto& word : words) {
        auto chars = characters(word);
        for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
            std::string t;
            for (std::size_t k = i; k < i + 3; ++k) t += chars[k];
            trigrams.insert(std::move(t));
        }
    }
    std::string query;
    for (const auto& t : trigrams) {
        if (!query.empty()) query += " AND ";
        query += '"';
        for (char ch : t) {
            if (ch == '"') query += '"';
            query += ch;
        }
        query += '"';
    }
    return query;
}

std::optional<std::vector<std::int64_t>> attach_word_index(db::Connection& c, const Catalogue& catalogue,
                                                           const Predicate& scope) {
    try {
        if (!attach(c, word_index_path(catalogue.filename()))) return std::nullopt;
        c.begin();
        const std::string from =
            "FROM collections LEFT JOIN collection_libraries ON collection_libraries.collection_id = collections.id "
            "JOIN main.roots ON roots.collection_id = collections.id WHERE (" + scope.sql + ")";
        auto stale = c.query_integer(stale_count_sql(from), scope.args);
        if (!stale || *stale != 0) {
            detach_word_index(c);
            return std::nullopt;
        }
        std::vector<std::int64_t> roots;
        auto s = c.prepare("SELECT roots.id " + from + " ORDER BY roots.id");
        s.bind(scope.args);
        while (s.step()) roots.push_back(s.integer(0));
        return roots;
    } catch (const DatabaseError&) {
        detach_word_index(c);
        return std::nullopt;
    }
}

void detach_word_index(db::Connection& c) noexcept {
    c.rollback();
    try {
        c.exec("DETACH DATABASE words");
    } catch (const DatabaseError&) {
        // Not attached.
    }
}

std::string word_hits_sql(const std::vector<std::int64_t>& roots) {
    if (roots.empty()) return "SELECT NULL AS entry_id WHERE 0";
    std::string sql;
    for (std::int64_t root : roots) {
        if (!sql.empty()) sql += " UNION ALL ";
        const std::string table = "words." + text_table(root);
        sql += "SELECT rowid AS entry_id FROM " + table + " WHERE " + text_table(root) + " MATCH ?";
    }
    return sql;
}

bool word_index_narrows(db::Connection& c, const std::vector<std::int64_t>& roots, const std::string& query,
                        std::int64_t share, std::int64_t floor) {
    std::string ids;
    for (std::int64_t root : roots) ids += (ids.empty() ? "" : ", ") + std::to_string(root);
    std::int64_t files =
        c.query_integer("SELECT coalesce(sum(files), 0) FROM words.indexed_roots WHERE id IN (" + ids + ")").value_or(0);
    std::int64_t most = std::max(floor, files / std::max<std::int64_t>(1, share));
    // Counted only up to the bound: a common word stops the count early.
    auto count = c.prepare("SELECT count(*) FROM (" + word_hits_sql(roots) + " LIMIT ?)");
    db::Params args(roots.size(), db::Param(query));
    args.emplace_back(most + 1);
    count.bind(args);
    return count.step() && count.integer(0) <= most;
}

}  // namespace ombrelis
