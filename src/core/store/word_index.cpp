#include "core/store/word_index.hpp"

#include <sqlite3.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "core/failures.hpp"
#include "core/store/search.hpp"
#include "core/text.hpp"
#include "core/windows/byte_lock.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

// Changed whenever the stored text or the tables change shape: an index of another format is
// dropped and built again. It counts ICU's major version too: a new one may fold or order text
// otherwise, and the trigrams and ranks must be those the search computes now.
constexpr std::int64_t FORMAT = 5 * 1000 + U_ICU_VERSION_MAJOR_NUM;

std::string text_table(std::int64_t root) { return "text_" + std::to_string(root); }
std::string ranks_table(std::int64_t root) { return "ranks_" + std::to_string(root); }
std::string rank_of_table(std::int64_t root) { return "rank_of_" + std::to_string(root); }

// The ranks by entry are kept in chunks of the entries whose row ids share all bits but the
// lowest RANK_CHUNK_BITS: a chunk holds, for each of its entries in ascending order, the low bits
// of its row id (two bytes) and its rank (four bytes), little-endian, and fits in a page of the
// file. The candidates of typed words come in ascending row ids: a chunk read once gives the
// ranks of all of them that it holds, where a lookup per candidate cost as much as the trigram
// query itself.
constexpr int RANK_CHUNK_BITS = 9;
constexpr std::size_t RANK_RECORD = 6;

// The fields of a chunk's record.
std::uint32_t record_low_bits(const unsigned char* r) { return r[0] | static_cast<std::uint32_t>(r[1]) << 8; }
std::uint32_t record_rank(const unsigned char* r) {
    return r[2] | static_cast<std::uint32_t>(r[3]) << 8 | static_cast<std::uint32_t>(r[4]) << 16 |
           static_cast<std::uint32_t>(r[5]) << 24;
}

// Trigrams of the folded text, compared exactly (the text is folded already); no positions are
// kept, since a word is looked up as the set of its trigrams and every candidate is then tested.
//
// A root is written at once, a million files making hundreds of flushes of SQLite's pending
// terms: merging segments sixteen at a time instead of four rewrites each term list about half as
// often, which was a third of a first build's time.
void create_text_table(db::Connection& index, const std::string& name) {
    index.exec("CREATE VIRTUAL TABLE " + name +
               " USING fts5(text, tokenize = 'trigram case_sensitive 1', content = '', detail = none)");
    index.exec("INSERT INTO " + name + " (" + name + ", rank) VALUES ('automerge', 16)");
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
// Whether the path names a file of its own, or nothing: not a link, whose target the index would
// be written into (another database, the catalogue itself), nor a pipe or a device.
bool plain_file_or_nothing(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    return status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular;
}

db::Connection open_index_for_refresh(const Catalogue& catalogue) {
    const fs::path path = word_index_path(catalogue.filename());
    try {
        if (!plain_file_or_nothing(path)) throw DatabaseError("the index is not a file of its own", SQLITE_CANTOPEN,
                                                              SQLITE_CANTOPEN);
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
    // A search's kept connection may have the file attached, and Windows deletes no open file.
    KeptSearchConnectionsClosed not_attached(catalogue.filename());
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

void drop_root_tables(db::Connection& c, std::int64_t root) {
    c.exec("DROP TABLE IF EXISTS " + text_table(root));
    c.exec("DROP TABLE IF EXISTS " + ranks_table(root));
    c.exec("DROP TABLE IF EXISTS " + rank_of_table(root));
}

// Reads one root's files in one read transaction of the catalogue and writes them, with the
// revision and path they were read at, in one transaction of the index. False when stopped.
//
// A file's text is stored under the row id of its entry, so that a candidate leads straight to its
// row, and files stored in the catalogue's order keep the index small: the files of a folder, which
// share its trigrams, have neighbouring row ids. Each file also has a rank, its place in the order
// of the search by name, which within one root is fold(name) then volume_path (every file of a root
// shares its volume): a table leads from a rank to its entry and back. Row ids stay put while the
// root's revision does: entries change only through a synchronisation of their root (which moves
// the revision) or the removal of a root of the same volume (after which every root of that volume
// is read again). And a candidate is only ever a candidate: the search tests the row it leads to
// as it tests any file.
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

        index.begin_immediate();
        drop_root_tables(index, root);
        create_text_table(index, text_table(root));
        const std::string ranks = ranks_table(root);
        index.exec("CREATE TABLE " + ranks + " (rank INTEGER PRIMARY KEY, entry INTEGER NOT NULL)");
        auto stopped = [&](std::int64_t count) {
            if ((count & 4095) != 0 || !stop || !stop->load()) return false;
            index.rollback();
            catalogue.rollback();
            return true;
        };

        // The ranks, by the same expressions the search sorts on.
        std::vector<std::pair<std::int64_t, std::uint32_t>> by_entry;  // (entry, rank)
        {
            auto ordered = catalogue.prepare(
                "SELECT rowid FROM entries WHERE root_id = ? AND kind = 'file' ORDER BY fold(name), volume_path");
            ordered.bind({root});
            auto add_rank = index.prepare("INSERT INTO " + ranks + " (rank, entry) VALUES (?, ?)");
            std::int64_t rank = 0;
            while (ordered.step()) {
                if (stopped(rank)) return false;
                add_rank.reset();
                add_rank.bind_integer(1, ++rank).bind_integer(2, ordered.integer(0));
                add_rank.run();
                by_entry.emplace_back(ordered.integer(0), static_cast<std::uint32_t>(rank));
            }
        }
        std::sort(by_entry.begin(), by_entry.end());
        {
            const std::string rank_of = rank_of_table(root);
            index.exec("CREATE TABLE " + rank_of + " (chunk INTEGER PRIMARY KEY, ranks BLOB NOT NULL)");
            auto add_chunk = index.prepare("INSERT INTO " + rank_of + " (chunk, ranks) VALUES (?, ?)");
            std::string chunk;
            for (std::size_t i = 0; i < by_entry.size();) {
                const std::int64_t key = by_entry[i].first >> RANK_CHUNK_BITS;
                chunk.clear();
                for (; i < by_entry.size() && (by_entry[i].first >> RANK_CHUNK_BITS) == key; ++i) {
                    const auto low = static_cast<std::uint32_t>(by_entry[i].first & ((1 << RANK_CHUNK_BITS) - 1));
                    const std::uint32_t rank = by_entry[i].second;
                    const unsigned char record[RANK_RECORD] = {
                        static_cast<unsigned char>(low), static_cast<unsigned char>(low >> 8),
                        static_cast<unsigned char>(rank), static_cast<unsigned char>(rank >> 8),
                        static_cast<unsigned char>(rank >> 16), static_cast<unsigned char>(rank >> 24)};
                    chunk.append(reinterpret_cast<const char*>(record), RANK_RECORD);
                }
                add_chunk.reset();
                add_chunk.bind_integer(1, key);
                if (int rc = sqlite3_bind_blob64(add_chunk.handle(), 2, chunk.data(), chunk.size(), SQLITE_TRANSIENT);
                    rc != SQLITE_OK)
                    db::raise(index.handle(), rc);
                add_chunk.run();
            }
        }

        auto files = catalogue.prepare(
            "SELECT rowid, relative, title, author FROM entries WHERE root_id = ? AND kind = 'file'");
        files.bind({root});
        auto add_text = index.prepare("INSERT INTO " + text_table(root) + " (rowid, text) VALUES (?, ?)");
        std::string text, piece;
        std::int64_t count = 0;
        while (files.step()) {
            if (stopped(count)) return false;
            ++count;
            // The index holds trigrams, not text. The root's path, which every file of the root
            // shares, is left to the query (word_index_query with a prefix). A title or an author
            // already inside the path (names like "Author - Title.epub") adds no trigram that a word
            // could need, since no word holds the line feeds that separate them.
            text.clear();
            append_matched_relative(text, files.text(1));
            for (int column : {2, 3}) {
                piece.clear();
                fold_composed_append(piece, files.text(column));
                if (piece.empty() || text.find(piece) != std::string::npos) continue;
                text += '\n';
                text += piece;
            }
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

// Adds trigrams that cover the characters of `chars` from `from` on, overlapping as little as
// they can: they narrow about as well as every trigram of the word would (each candidate is tested
// anyway), and each trigram more costs a lookup in every segment of the index, which for a word of
// nine letters doubled the cost of the query.
void add_trigrams(std::set<std::string>& out, const std::vector<std::string_view>& chars, std::size_t from) {
    auto add = [&](std::size_t i) {
        std::string t;
        for (std::size_t k = i; k < i + 3; ++k) t += chars[k];
        out.insert(std::move(t));
    };
    if (chars.size() < from + 3) return;
    for (std::size_t i = from; i + 3 <= chars.size(); i += 3) add(i);
    if ((chars.size() - from) % 3 != 0) add(chars.size() - 3);
}

// Trigrams as a query that asks for every one of them, each quoted.
std::string trigram_query(const std::set<std::string>& trigrams) {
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
    // Kept attached by a connection that searches again.
    if (sqlite3_db_filename(c.handle(), "words")) return true;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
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
            KeptSearchConnectionsClosed not_attached(catalogue.filename());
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

std::set<std::string> word_index_trigrams(const std::vector<std::string>& words) {
    std::set<std::string> trigrams;
    for (const auto& word : words) add_trigrams(trigrams, characters(word), 0);
    return trigrams;
}

std::string word_index_query(const std::vector<std::string>& words) { return trigram_query(word_index_trigrams(words)); }

std::string word_index_query(const std::vector<std::string>& words, std::string_view prefix) {
    std::set<std::string> trigrams;
    for (const auto& word : words) {
        auto chars = characters(word);
        if (chars.size() < 3 || prefix.find(word) != std::string_view::npos) continue;
        // The longest start of the word that ends the prefix: the word may run on from there, so
        // only what follows it is sure to be in a file's own text.
        std::size_t skip = 0, bytes = 0;
        for (std::size_t k = 1; k < chars.size(); ++k) {
            bytes += chars[k - 1].size();
            if (prefix.size() >= bytes && prefix.substr(prefix.size() - bytes) == std::string_view(word).substr(0, bytes))
                skip = k;
        }
        add_trigrams(trigrams, chars, skip);
    }
    return trigram_query(trigrams);
}

std::optional<std::vector<WordIndexRoot>> attach_word_index(db::Connection& c, const Catalogue& catalogue,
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
        std::vector<WordIndexRoot> roots;
        auto s = c.prepare("SELECT roots.id, roots.path, (SELECT files FROM words.indexed_roots AS known "
                           "WHERE known.id = roots.id) " + from + " ORDER BY roots.id");
        s.bind(scope.args);
        while (s.step()) {
            WordIndexRoot& root = roots.emplace_back();
            root.id = s.integer(0);
            append_matched_root(root.prefix, s.text(1));
            root.files = s.integer(2);
        }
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

Predicate word_hits(const std::vector<WordIndexRoot>& roots, const std::vector<std::string>& words) {
    if (roots.empty()) return {"SELECT NULL AS entry_id WHERE 0", {}};
    Predicate out;
    for (const WordIndexRoot& root : roots) {
        if (!out.sql.empty()) out.sql += " UNION ALL ";
        std::string query = word_index_query(words, root.prefix);
        if (query.empty()) {
            // Every word lies in the root's own path: each of its files is a candidate.
            out.sql += "SELECT rowid AS entry_id FROM main.entries WHERE root_id = ? AND kind = 'file'";
            out.args.emplace_back(root.id);
        } else {
            const std::string table = text_table(root.id);
            out.sql += "SELECT rowid AS entry_id FROM words." + table + " WHERE " + table + " MATCH ?";
            out.args.emplace_back(std::move(query));
        }
    }
    return out;
}

std::string word_index_ranks(const WordIndexRoot& root) { return "words." + ranks_table(root.id); }

std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> word_index_ranked_candidates(
    db::Connection& c, const WordIndexRoot& root, const std::vector<std::string>& words, std::int64_t most) {
    const std::string table = text_table(root.id);
    auto s = c.prepare("SELECT rowid FROM words." + table + " WHERE " + table + " MATCH ? ORDER BY rowid LIMIT ?");
    s.bind({word_index_query(words, root.prefix), most + 1});
    auto chunk = c.prepare("SELECT ranks FROM words." + rank_of_table(root.id) + " WHERE chunk = ?");
    std::int64_t key = -1;
    const unsigned char* records = nullptr;
    std::size_t count = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    while (s.step()) {
        if (static_cast<std::int64_t>(found.size()) >= most) return std::nullopt;
        const std::int64_t entry = s.integer(0);
        if ((entry >> RANK_CHUNK_BITS) != key) {
            key = entry >> RANK_CHUNK_BITS;
            chunk.reset();
            chunk.bind_integer(1, key);
            records = nullptr;
            count = 0;
            if (chunk.step()) {
                records = static_cast<const unsigned char*>(sqlite3_column_blob(chunk.handle(), 0));
                count = static_cast<std::size_t>(sqlite3_column_bytes(chunk.handle(), 0)) / RANK_RECORD;
            }
        }
        // The chunk's records are in ascending order of their low bits.
        const auto low = static_cast<std::uint32_t>(entry & ((1 << RANK_CHUNK_BITS) - 1));
        std::size_t lo = 0, hi = count;
        while (lo < hi) {
            std::size_t mid = (lo + hi) / 2;
            if (record_low_bits(records + mid * RANK_RECORD) < low)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == count || record_low_bits(records + lo * RANK_RECORD) != low)
            throw DatabaseError("a candidate of the index of typed words has no rank", SQLITE_CORRUPT, SQLITE_CORRUPT);
        found.emplace_back(record_rank(records + lo * RANK_RECORD), entry);
    }
    return found;
}

std::optional<std::vector<std::int64_t>> word_index_candidates(db::Connection& c, const std::vector<WordIndexRoot>& roots,
                                                               const std::vector<std::string>& words,
                                                               std::int64_t share, std::int64_t floor) {
    std::string ids;
    for (const WordIndexRoot& root : roots) ids += (ids.empty() ? "" : ", ") + std::to_string(root.id);
    std::int64_t files =
        c.query_integer("SELECT coalesce(sum(files), 0) FROM words.indexed_roots WHERE id IN (" + ids + ")").value_or(0);
    std::int64_t most = std::max(floor, files / std::max<std::int64_t>(1, share));
    // Read only up to the bound: a common word stops early.
    Predicate hits = word_hits(roots, words);
    auto s = c.prepare(hits.sql + " LIMIT ?");
    hits.args.emplace_back(most + 1);
    s.bind(hits.args);
    std::vector<std::int64_t> found;
    while (s.step()) found.push_back(s.integer(0));
    if (static_cast<std::int64_t>(found.size()) > most) return std::nullopt;
    return found;
}

}  // namespace ombrelis
