#pragma once
// The search behind every list: one page of the catalogued files of a collection or a whole
// library, narrowed by folder, extensions, typed words, shelves and changes, sorted on one column.
// A file present under several roots or collections is listed once, represented by its best
// entry. In the books library, the member files of a work can be grouped into one row.
//
// One statement per page: the representative entry, first detection, collection names, match
// flags and group ranks are computed by window functions inside SQLite. Every value that comes
// from outside (words, extensions, folders, shelves, locations) reaches SQL as a bound argument.
//
// A search is a read on its own connection, outside any transaction: any thread may call it, also
// while a synchronisation holds the write lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/store/catalogue.hpp"
#include "core/store/collections.hpp"
#include "core/store/rows.hpp"

namespace ombrelis {

// The shelf "favorites".
inline constexpr const char* FAVORITES = "favorites";
// A personal shelf: the text "favorites", or a tag id of the searched library.
using Shelf = std::variant<std::string, std::int64_t>;

struct SearchArgs {
    // The collection searched when no library is given.
    std::optional<std::int64_t> collection;
    // Text typed by the user: split at white space, every part must occur (plain substring,
    // letter case ignored, accents not) in the name, the full path, the title or the author.
    std::string query;
    // No filter, one extension, or a set (an empty set matches nothing).
    ExtensionCriterion extension;
    // A label of SORTS.
    std::string sort = "nom";
    // Only that root; when the folder is not empty, only files strictly inside it.
    std::optional<FolderScope> scope;
    // Page size (-1: no limit) and start. When grouped they count groups, not rows.
    std::int64_t limit = 200;
    std::int64_t offset = 0;
    // None takes the sort's default direction (DEFAULT_DESCENDING).
    std::optional<bool> descending;
    // Search every collection of this library instead of one collection; also the shelf's library.
    std::optional<std::string> library;
    std::optional<Shelf> shelf;
    // Only files at these locations, and not missing (the "new" and "modified" shelves).
    std::optional<std::set<FileLocation>> locations;
    // Group the member files of each work (books library only).
    bool grouped = false;
    // (normalised title, normalised author): only files whose title and author normalise to these.
    std::optional<std::pair<std::string, std::string>> metadata;
};

// A row of the results: a file, or (grouped searches) a work row carrying its member rows.
struct ResultRow {
    std::int64_t root_id = 0;       // root of the representing entry
    std::string relative;           // path relative to that root
    std::string parent;             // folder part of `relative`
    std::string name;
    std::string volume_path;        // path relative to the volume's mount point
    std::string kind = "file";
    std::string extension;          // case-folded, without dot
    std::int64_t size = 0;
    std::int64_t modified = 0;      // ns since 1970 UTC
    std::int64_t first_seen = 0;    // when the representing entry's root first found it
    std::string title;
    std::string author;
    std::string state;              // the entry's state: "available", "missing" or "error"
    std::string title_source;
    std::string author_source;
    std::string volume;
    std::string root_relative;
    std::string root_path;
    std::string root_state;
    std::string collection_name;    // collection of the representing entry
    std::string full_path;          // where the file was last reachable (native form)
    std::int64_t detected = 0;      // smallest first_seen of the location in the searched collections
    std::int64_t preference = 1;
    std::string collection_names;   // searched collections holding the file, joined by " · "

    // Grouped searches only.
    std::optional<std::int64_t> work_id;
    std::string work_title;
    std::int64_t matched = 0;       // 1 when the file itself passes the match filters
    std::int64_t visible = 0;
    std::int64_t work_rank = 0;     // rank inside its group, from 1

    // A work row: a copy of its first member with the work's title, and every member in order.
    bool work = false;
    std::vector<ResultRow> members;

    bool is_work() const { return work; }
    FileLocation location() const { return {volume, volume_path}; }
    // The state shown: the entry's when its root is "available" or "partial", else the root's.
    std::string effective_state() const;
};

// A column of a result row by its name (the names of the fields above; "members" is not one):
// a number, a text, or nothing for an empty `work_id`. InvalidValue for an unknown name.
using ColumnValue = std::variant<std::monostate, std::int64_t, std::string>;
ColumnValue column(const ResultRow& row, std::string_view name);

// The text typed words are matched against, appended to out: the full path (the root's stored path
// and a stored relative path, as the user sees them), the title and the author, each composed and
// folded, joined by line feeds. A file passes when every typed word occurs in it.
void append_matched_text(std::string& out, std::string_view root_path, std::string_view relative,
                         std::string_view title, std::string_view author);
// That text in parts: the start of the full path that every file of a root shares (the root's
// stored path and a separator), then the rest (a stored relative path), each as above.
void append_matched_root(std::string& out, std::string_view root_path);
void append_matched_relative(std::string& out, std::string_view relative);
// The typed words of a query as they are matched: composed, folded, split at white space.
std::vector<std::string> typed_words(std::string_view query);

// A connection set up as a search's own, without the functions of one search: for tools that
// compare a search with other statements.
db::Connection open_search_connection(const Catalogue& catalogue);

// What a search throws when `stop` was raised while it ran.
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("search interrupted") {}
};

// A connection that one searching thread keeps from one search to the next for the pages of typed
// words that the index of typed words narrows, so that the pages of words being typed keep the
// index attached, their compiled statements and the last candidates instead of starting again
// (other pages read through a connection of their own). Its page cache is SQLite's usual one: a
// larger cache kept the rows of a word's candidates between pages, but filling it made the first
// such page three times slower, each newly touched page of memory costing a fault, and the pages
// by name no longer read the candidates' rows. It holds no transaction between searches
// (a writer, a checkpoint or another instance's synchronisation goes on as with no connection;
// SQLite checks its cache at the start of each search), and it is opened again when the file at
// the catalogue's path is no longer the one it has open (replaced, or deleted and made anew).
//
// Threads: one thread searches through it at a time; KeptSearchConnectionsClosed may close it
// from any thread, waiting for a search through it to end.
class SearchConnection {
public:
    SearchConnection();
    ~SearchConnection();
    SearchConnection(const SearchConnection&) = delete;
    SearchConnection& operator=(const SearchConnection&) = delete;

    // Closes the kept connection now; the next search opens one again.
    void close() noexcept;
    // Whether a connection is kept open.
    bool is_open() const;

    struct State;

private:
    friend class SearchConnectionAccess;
    std::shared_ptr<State> state_;
};

// While it lives, no search connection is kept on its catalogue in this process: those kept are
// closed by the time the constructor returns (each after the search running through it, if any),
// and searches meanwhile each open and close their own. For whatever replaces the catalogue's
// file or its contents, which a kept connection would otherwise read as it was (or, on Windows,
// keep from being replaced).
class KeptSearchConnectionsClosed {
public:
    explicit KeptSearchConnectionsClosed(const std::filesystem::path& catalogue);
    ~KeptSearchConnectionsClosed();
    KeptSearchConnectionsClosed(const KeptSearchConnectionsClosed&) = delete;
    KeptSearchConnectionsClosed& operator=(const KeptSearchConnectionsClosed&) = delete;

private:
    std::string key_;
};

// One page of results (see SearchArgs). InvalidValue for an unknown sort, library or shelf.
// Raising `stop` from another thread ends a running search soon after with Interrupted. With
// `kept`, a page that the index of typed words narrows runs on that connection (opened when needed).
std::vector<ResultRow> search(const Catalogue& catalogue, const SearchArgs& args,
                              const std::atomic<bool>* stop = nullptr, SearchConnection* kept = nullptr);

// The statement a search runs, with its arguments in order, and its plan as SQLite explains it
// (for tools that show what a search costs).
struct SearchStatement {
    std::string sql;
    db::Params args;
};
// With `candidates` (row ids of entries), the statement takes its files from those only: the
// candidates of the typed words that the index found (word_index_candidates).
SearchStatement search_statement(const SearchArgs& args, const std::vector<std::int64_t>* candidates = nullptr);
std::vector<std::string> search_plan(const Catalogue& catalogue, const SearchArgs& args);

// The shelf's predicate on a location given by two trusted column expressions: a favourite of the
// library, or carrying the tag (a tag of that library). InvalidValue for another text shelf.
Predicate classification_filter(std::string_view library, const Shelf& shelf, std::string_view volume_column,
                                std::string_view path_column);

// Registers in_change_shelf(volume, volume_path) on the connection: whether the location is one
// of `locations` (copied; freed with the connection).
void register_change_shelf(db::Connection& connection, const std::set<FileLocation>& locations);

// The SQL of the grouped steps that follow `labeled` (work_rows, page and the final select), for
// a sort label and its direction. Its parameters, in order: the limit twice and the offset (which
// files outside works can reach the page), then the limit and the offset of the page.
std::string grouped_search_tail(std::string_view sort, bool descending);

// Folds grouped rows (in page order, members by work_rank) into file rows and work rows.
std::vector<ResultRow> grouped_rows(std::vector<ResultRow> rows);

}  // namespace ombrelis
