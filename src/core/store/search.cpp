#include "core/store/search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"
#include "core/store/word_index.hpp"
#include "core/windows/platform.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

namespace {

// SQL text with its bound arguments in the order of their marks.
struct Sql {
    std::string text;
    db::Params args;

    Sql& operator<<(std::string_view s) {
        text += s;
        return *this;
    }
    Sql& operator<<(const Predicate& p) {
        text += p.sql;
        args.insert(args.end(), p.args.begin(), p.args.end());
        return *this;
    }
};

// Predicates joined with AND; none is always true.
Predicate all_of(const std::vector<Predicate>& predicates) {
    if (predicates.empty()) return {"1", {}};
    Predicate out;
    for (const auto& p : predicates) {
        out.sql += out.sql.empty() ? "(" : " AND (";
        out.sql += p.sql + ")";
        out.args.insert(out.args.end(), p.args.begin(), p.args.end());
    }
    return out;
}

// The words of a query: composed and folded as the catalogued text is, then split at runs of
// white space.
std::vector<std::string> query_terms(std::string_view query) { return split_white_space(fold_composed(query)); }

// The path at which a file was last reachable, in the native form users see.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
constexpr const char* FULL_PATH = "rtrim(roots.path, '\\') || '\\' || entries.relative";
#else
constexpr char PATH_SEPARATOR = '/';
constexpr const char* FULL_PATH = "rtrim(roots.path, '/') || '/' || replace(entries.relative, '\\', '/')";
#endif

// Representative classes: an available entry under a reachable root first, a missing one last.
constexpr const char* ENTRY_CLASS =
    "CASE WHEN roots.state IN ('available', 'partial') THEN "
    "CASE entries.state WHEN 'available' THEN 0 WHEN 'missing' THEN 2 ELSE 1 END ELSE 1 END";

std::string text_of(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
}

std::string location_key(std::string_view volume, std::string_view path) {
    std::string key(volume);
    key += '\0';
    key += path;
    return key;
}

void in_change_shelf_function(sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* set = static_cast<const std::unordered_set<std::string>*>(sqlite3_user_data(context));
    sqlite3_result_int(context, set->count(location_key(text_of(argv[0]), text_of(argv[1]))) ? 1 : 0);
}

// The words of a query and what is known of the folder last seen: files come folder by folder,
// and every file of a folder shares the start of its full path, so that start is folded and
// searched once per folder instead of once per file.
struct Words {
    std::vector<std::string> terms;
    std::size_t longest = 0;      // bytes of the longest term
    std::int64_t root_id = 0;     // the folder last seen: its root and its parent as stored
    std::string parent;
    bool known = false;
    std::vector<char> in_folder;  // per term: found in the folded start of the path
    std::string folder_tail;      // the last bytes of that start, for a term that runs into the name
    std::string text;
};

std::string_view view_of(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// Whether stored text may hold a name character mapped to the private-use area (all of which
// take a three-byte sequence led by this byte): only such text needs the mapping undone.
bool may_hold_mapped(std::string_view stored) {
    return std::memchr(stored.data(), 0xEF, stored.size()) != nullptr;
}

// A native path as the user sees it (original_name), composed and folded, appended to out.
void fold_shown_append(std::string& out, std::string_view native) {
    if (may_hold_mapped(native))
        fold_composed_append(out, original_name(native));
    else
        fold_composed_append(out, native);
}

// A stored relative path as the user sees it in the full path (this system's separators, names
// as on disk), composed and folded, appended to out.
void fold_path_append(std::string& out, std::string_view relative) {
    if (may_hold_mapped(relative)) {
        // Separators first: a name may hold a mapped backslash, which is no separator.
        std::string native(relative);
        std::replace(native.begin(), native.end(), '\\', PATH_SEPARATOR);
        fold_composed_append(out, original_name(native));
        return;
    }
    std::size_t at = out.size();
    fold_composed_append(out, relative);
    if (PATH_SEPARATOR == '\\') return;
    // Most calls fold a name alone, which holds no separator; folding leaves both as they are.
    char* end = out.data() + out.size();
    for (char* p = out.data() + at; (p = static_cast<char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)))); ++p)
        *p = PATH_SEPARATOR;
}

}  // namespace

void append_matched_root(std::string& out, std::string_view root_path) {
    while (!root_path.empty() && root_path.back() == PATH_SEPARATOR) root_path.remove_suffix(1);
    fold_shown_append(out, root_path);
    out += PATH_SEPARATOR;
}

void append_matched_relative(std::string& out, std::string_view relative) { fold_path_append(out, relative); }

void append_matched_text(std::string& out, std::string_view root_path, std::string_view relative,
                         std::string_view title, std::string_view author) {
    append_matched_root(out, root_path);
    fold_path_append(out, relative);
    out += '\n';
    fold_composed_append(out, title);
    out += '\n';
    fold_composed_append(out, author);
}

std::vector<std::string> typed_words(std::string_view query) { return query_terms(query); }

namespace {

// Whether every word occurs in the folded text made of the full path, the title and the author,
// separated by line feeds, each as the user sees it and composed (fold_composed). A word holds no
// white space, so it never spans two of them. The name is the end of the full path, so a word
// found in the name is found in the path: the name is not folded again. Folding goes character by character, so the path folds as the folded start (the
// root and the parent folder) followed by the folded rest; a word is either inside the start,
// which is searched once per folder, or ends in the rest and then starts within its length of it.
// Composition never reaches across a separator or a line feed, so it goes piece by piece too.
void matches_words_function(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* words = static_cast<Words*>(sqlite3_user_data(context));
    std::int64_t root_id = sqlite3_value_int64(argv[0]);
    std::string_view root_path = view_of(argv[1]);
    std::string_view parent = view_of(argv[2]);
    std::string_view relative = view_of(argv[3]);
    // The parent is the relative path without its last component; any other row folds whole.
    bool split = !parent.empty() && relative.size() > parent.size() + 1 && relative.substr(0, parent.size()) == parent &&
                 relative[parent.size()] == '\\';
    if (!split) parent = {};
    if (!words->known || root_id != words->root_id || parent != words->parent) {
        words->known = true;
        words->root_id = root_id;
        words->parent.assign(parent);
        std::string& start = words->text;
        start.clear();
        while (!root_path.empty() && root_path.back() == PATH_SEPARATOR) root_path.remove_suffix(1);
        fold_shown_append(start, root_path);
        start += PATH_SEPARATOR;
        if (split) {
            fold_path_append(start, parent);
            start += PATH_SEPARATOR;
        }
        for (std::size_t i = 0; i < words->terms.size(); ++i)
            words->in_folder[i] = start.find(words->terms[i]) != std::string::npos;
        std::size_t keep = std::min(start.size(), words->longest - 1);
        words->folder_tail.assign(start, start.size() - keep, keep);
    }
    std::string& text = words->text;
    text.assign(words->folder_tail);
    fold_path_append(text, split ? relative.substr(parent.size() + 1) : relative);
    text += '\n';
    fold_composed_append(text, view_of(argv[4]));
    text += '\n';
    fold_composed_append(text, view_of(argv[5]));
    for (std::size_t i = 0; i < words->terms.size(); ++i)
        if (!words->in_folder[i] && text.find(words->terms[i]) == std::string::npos) {
            sqlite3_result_int(context, 0);
            return;
        }
    sqlite3_result_int(context, 1);
}

void normalize_function(sqlite3_context* context, int, sqlite3_value** argv) {
    std::string n = normalized(text_of(argv[0]));
    sqlite3_result_text64(context, n.data(), n.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void add_function(db::Connection& c, const char* name, int arguments, int flags, void* data,
                  void (*function)(sqlite3_context*, int, sqlite3_value**)) {
    int rc = sqlite3_create_function_v2(c.handle(), name, arguments, SQLITE_UTF8 | flags, data, function, nullptr,
                                        nullptr, nullptr);
    if (rc != SQLITE_OK) db::raise(c.handle(), rc);
}

const SortInfo& sort_info(std::string_view sort) {
    const SortInfo* info = find_sort(sort);
    if (!info) throw InvalidValue("unknown sort: " + std::string(sort));
    return *info;
}

// Whether the folder of root `a` holds the folder of root `b` (both of one volume, "." for the
// mount point), the same folder included.
std::string holds(std::string_view a, std::string_view b) {
    std::string x(a), y(b);
    return "(" + x + ".relative = '.' OR " + x + ".relative = " + y + ".relative OR substr(" + y + ".relative, 1, length(" +
           x + ".relative) + 1) = " + x + ".relative || '\\')";
}

// The rows of a shelf: `from` names the table of locations, whose columns `volume` and
// `volume_path` are qualified by `table`, and `where` (with `args`) keeps the shelf's rows.
struct ShelfRows {
    std::string table;
    std::string from;
    Predicate where;
};

ShelfRows shelf_rows(std::string_view library, const Shelf& shelf) {
    if (auto tag = std::get_if<std::int64_t>(&shelf))
        return {"file_tags", "file_tags JOIN tags ON tags.id = file_tags.tag_id",
                {"file_tags.tag_id = ? AND tags.library = ?", {*tag, library}}};
    if (std::get<std::string>(shelf) != FAVORITES)
        throw InvalidValue("unknown shelf: " + std::get<std::string>(shelf));
    return {"favorites", "favorites", {"favorites.library = ?", {library}}};
}

// Whether an entry of `files` lies in a folder that another root also covers (see `searched`).
// Most entries are told apart by comparing their folder with the span of their root's shared
// folders; only those inside the span are looked up among the twins, a lookup that costs several
// times the comparisons. CASE, because SQLite evaluates both sides of an AND that is a value.
constexpr const char* TWIN =
    "CASE WHEN roots.whole THEN 1 WHEN entries.parent < roots.low OR entries.parent >= roots.high THEN 0 "
    "ELSE entries.rowid IN twins END";

// The match filters, over the columns of `entries` and `roots` (and `work_members` on the side of
// grouped searches that holds the works).
Predicate match_filter(const SearchArgs& args, const std::vector<std::string>& terms, bool shelf_in_files,
                       bool work_side) {
    std::vector<Predicate> match;
    if (!terms.empty())
        match.push_back({"matches_words(roots.id, roots.path, entries.parent, entries.relative, entries.title, entries.author)", {}});
    if (args.metadata)
        match.push_back({"normalize(entries.title) = ? AND normalize(entries.author) = ?",
                         {args.metadata->first, args.metadata->second}});
    if (args.shelf && !shelf_in_files) {
        Predicate shelf = classification_filter(*args.library, *args.shelf, "roots.volume", "entries.volume_path");
        auto tag = std::get_if<std::int64_t>(&*args.shelf);
        if (work_side && tag) {
            // A member also passes when its work carries the tag.
            shelf.sql = "(" + shelf.sql +
                        ") OR EXISTS (SELECT 1 FROM work_tags JOIN tags ON tags.id = work_tags.tag_id "
                        "WHERE work_tags.work_id = work_members.work_id AND work_tags.tag_id = ? AND tags.library = ?)";
            shelf.args.emplace_back(*tag);
            shelf.args.emplace_back(*args.library);
        }
        match.push_back(std::move(shelf));
    }
    if (args.locations) {
        if (args.locations->empty())
            match.push_back({"0", {}});
        else
            match.push_back({"entries.state <> 'missing' AND in_change_shelf(roots.volume, entries.volume_path)", {}});
    }
    return all_of(match);
}

std::string order_by(std::string_view ordering, bool descending) {
    return std::string(ordering) + (descending ? " DESC" : " ASC") + ", volume ASC, volume_path ASC";
}

// Which files a set of stages covers: all of them, or (grouped) those outside works or inside.
enum class Side { all, lone, work };

// Columns of the labeled rows, the same in every stage so that they can be joined in one union.
// `names` is empty where the collection names are the row's own collection's name, so that the
// page is chosen on narrow rows; `collection_names` is always filled, for sorting by it.
std::string labeled_columns(const std::string& names) {
    return "entry_id, root_id, volume, volume_path, name, extension, size, modified, first_detected AS detected, "
           "state, root_state, " +
           names + " AS collection_names, " + names + " AS names";
}

// The stages `<side>files`, `<side>multiple` and (not grouped) `single`: together, one row per location
// (its representative) among the files that pass the filters, with its first detection and its
// collection names, in the columns of LABELED_COLUMNS.
//
// Representatives, first detections and collection names need every entry of a location, which
// window functions give after a sort by location. A location has several entries only where
// roots of one volume overlap, though: the files inside a folder that another root also covers
// (`twins`) go through the windows, and every other file is its own representative.
void labeled_stages(Sql& sql, const SearchArgs& args, const std::vector<std::string>& terms, Side side,
                    bool narrowed) {
    const bool grouped = side != Side::all;
    const bool library = args.library.has_value();
    // Shelf membership depends on the location alone, so outside grouping it drops whole locations
    // before anything else without changing any location's first detection.
    const bool shelf_in_files = args.shelf && !grouped;
    const std::string p = side == Side::lone ? "lone_" : side == Side::work ? "work_" : "";
    Predicate scope = all_of(file_filters(args.extension, args.scope));
    Predicate match = match_filter(args, terms, shelf_in_files, side == Side::work);

    const bool picked = narrowed && !shelf_in_files && side != Side::work;
    if (picked)
        // Only the candidates the index of typed words found, and the other entries of the
        // candidates that are twins, since a location's first detection and collections count
        // all its entries. A location without a candidate has no entry that matches: its twins
        // are left out (CROSS JOIN keeps that order). "+" keeps the twins a test of each entry
        // found by its path: as an index term, SQLite looked up every twin for every candidate
        // twin (thousands of seeks each). Kept as row ids only: the stages that read `files`
        // each read the candidates' rows where they need them.
        sql << ", " << p << "pick AS MATERIALIZED (SELECT entry_id AS id FROM word_hits UNION SELECT other.rowid FROM word_hits "
               "CROSS JOIN entries AS hit ON hit.rowid = word_hits.entry_id "
               "CROSS JOIN entries AS other ON other.volume_path = hit.volume_path AND other.kind = 'file' "
               "WHERE word_hits.entry_id IN twins AND +other.rowid IN twins)";
    // Picked, the row id comes from the candidates, so that a test of it (the twins') is made
    // before the row is read, never reading a candidate's row twice.
    sql << ", " << p << "files AS NOT MATERIALIZED (SELECT " << (picked ? "pick.id" : "entries.rowid")
        << " AS entry_id, entries.root_id AS root_id, "
        << "roots.volume AS volume, roots.volume_rank AS volume_rank, entries.volume_path AS volume_path, "
           "entries.name AS name, "
           "entries.extension AS extension, entries.size AS size, entries.modified AS modified, "
           "entries.first_seen AS first_seen, entries.state AS state, roots.state AS root_state, "
           "roots.collection_name AS collection_name, entries.first_seen AS detected, "
           "roots.collection_name AS collection_names, NULL AS names, "
        << ENTRY_CLASS << " AS class, " << TWIN << " AS twin, ";
    // Files outside works: the member test is left to the few rows that can reach the page (see
    // grouped_search_tail). EXISTS rather than a NOT IN over (volume, path): SQLite answers a
    // missed row-value NOT IN by scanning the whole list for NULLs, once per file.
    if (side == Side::lone)
        sql << "EXISTS (SELECT 1 FROM work_members WHERE work_members.volume = roots.volume "
               "AND work_members.volume_path = entries.volume_path) AS member, ";
    if (grouped) {
        sql << (side == Side::work ? "work_members.work_id AS work_id, works.title AS work_title, "
                                   : "NULL AS work_id, '' AS work_title, ")
            << "(" << scope << ") AS pass, (" << match << ") AS matches ";
    } else {
        sql << "((" << scope << ") AND (" << match << ")) AS pass ";
    }
    if (side == Side::work) {
        // Driven by the few members of works (CROSS JOIN keeps that order), never by all files.
        sql << "FROM work_members CROSS JOIN works ON works.id = work_members.work_id "
               "CROSS JOIN entries ON entries.volume_path = work_members.volume_path AND entries.kind = 'file' "
               "CROSS JOIN searched AS roots ON roots.id = entries.root_id AND roots.volume = work_members.volume";
    } else if (shelf_in_files) {
        // Driven by the shelf's locations (CROSS JOIN keeps that order): a lookup per shelved
        // file instead of a lookup in the shelf per file of the library.
        ShelfRows shelf = shelf_rows(*args.library, *args.shelf);
        sql << "FROM (SELECT " << shelf.table << ".volume AS volume, " << shelf.table
            << ".volume_path AS volume_path FROM " << shelf.from << " WHERE " << shelf.where
            << ") AS shelved CROSS JOIN entries ON entries.volume_path = shelved.volume_path AND entries.kind = 'file' "
               "CROSS JOIN searched AS roots ON roots.id = entries.root_id AND roots.volume = shelved.volume";
    } else {
        if (picked)
            sql << "FROM " << p << "pick AS pick CROSS JOIN entries ON entries.rowid = pick.id AND entries.kind = 'file' "
                   "CROSS JOIN searched AS roots ON roots.id = entries.root_id";
        else
            sql << "FROM searched AS roots JOIN entries ON entries.root_id = roots.id AND entries.kind = 'file'";
    }
    sql << ")";

    // A location held by several collections names them all; one row's own collection otherwise.
    std::string names =
        library ? "CASE WHEN names_low = names_high THEN collection_name ELSE (SELECT group_concat(name, ' · ') "
                  "FROM (SELECT DISTINCT eligible.name AS name FROM entries AS other "
                  "JOIN roots AS other_root ON other_root.id = other.root_id "
                  "JOIN eligible ON eligible.id = other_root.collection_id "
                  "WHERE other.volume_path = ranked.volume_path AND other_root.volume = ranked.volume "
                  "AND other.kind = 'file' ORDER BY fold(eligible.name), eligible.name)) END"
                : "collection_name";
    // One sort by location serves every window: passing rows first, best class, lowest root.
    // The twins drive the lookup of entries, unless the shelf does: its rows are tested one by
    // one then, since looking up every twin for every shelved file costs their product.
    std::string only_twins = side == Side::work ? "" : shelf_in_files ? " WHERE twin" : " WHERE entry_id IN twins";
    if (side == Side::lone) only_twins += " AND NOT member";
    sql << ", " << p << "multiple AS (SELECT " << labeled_columns(names)
        << (grouped ? ", work_id, work_title, matched" : ", volume_rank")
        << " FROM (SELECT " << p << "files.*, min(first_seen) OVER whole AS first_detected, "
        << "min(collection_name) OVER whole AS names_low, max(collection_name) OVER whole AS names_high, "
        << "row_number() OVER location AS preference"
        << (grouped ? ", max(pass AND matches) OVER whole AS matched" : "") << " FROM " << p << "files"
        << only_twins
        << " WINDOW location AS (PARTITION BY volume, volume_path ORDER BY pass DESC, class, root_id), "
           "whole AS (location ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)) AS ranked "
           "WHERE pass AND preference = 1)";
    // Grouped pages take the files of lone locations straight from `lone_files` (grouped_search_tail).
    if (side == Side::all) {
        sql << ", single AS (SELECT entry_id, root_id, volume, volume_path, name, extension, size, modified, "
               "first_seen AS detected, state, root_state, collection_name AS collection_names, NULL AS names, "
               "volume_rank FROM files WHERE pass)";
    }
}

// The columns of a result row read from `entries`, `roots`, `collections` and the chosen row `row`.
std::string result_columns(std::string_view row, bool grouped) {
    std::string r(row);
    std::string out = std::string(
        "entries.root_id AS root_id, entries.relative AS relative, entries.parent AS parent, entries.name AS name, "
        "entries.volume_path AS volume_path, entries.kind AS kind, entries.extension AS extension, "
        "entries.size AS size, entries.modified AS modified, entries.first_seen AS first_seen, "
        "entries.title AS title, entries.author AS author, entries.state AS state, "
        "entries.title_source AS title_source, entries.author_source AS author_source, roots.volume AS volume, "
        "roots.relative AS root_relative, roots.path AS root_path, roots.state AS root_state, "
        "collections.name AS collection_name, ") + FULL_PATH + " AS full_path, " + r +
        ".detected AS detected, 1 AS preference, COALESCE(" + r + ".names, collections.name) AS collection_names";
    if (grouped)
        out += ", " + r + ".work_id AS work_id, " + r + ".work_title AS work_title, " + r + ".matched AS matched, " +
               r + ".visible AS visible, " + r + ".work_rank AS work_rank";
    return out;
}

ResultRow read_row(const db::Statement& s, bool grouped) {
    ResultRow r;
    int i = 0;
    r.root_id = s.integer(i++);
    r.relative = s.text(i++);
    r.parent = s.text(i++);
    r.name = original_name(s.text(i++));  // shown as on disk
    r.volume_path = s.text(i++);
    r.kind = s.text(i++);
    r.extension = s.text(i++);
    r.size = s.integer(i++);
    r.modified = s.integer(i++);
    r.first_seen = s.integer(i++);
    r.title = s.text(i++);
    r.author = s.text(i++);
    r.state = s.text(i++);
    r.title_source = s.text(i++);
    r.author_source = s.text(i++);
    r.volume = s.text(i++);
    r.root_relative = s.text(i++);
    r.root_path = s.text(i++);
    r.root_state = s.text(i++);
    r.collection_name = s.text(i++);
    r.full_path = original_name(s.text(i++));
    r.detected = s.integer(i++);
    r.preference = s.integer(i++);
    r.collection_names = s.text(i++);
    if (grouped) {
        if (!s.is_null(i)) r.work_id = s.integer(i);
        ++i;
        r.work_title = s.text(i++);
        r.matched = s.integer(i++);
        r.visible = s.integer(i++);
        r.work_rank = s.integer(i++);
    }
    return r;
}

}  // namespace

std::string ResultRow::effective_state() const {
    return root_state == "available" || root_state == "partial" ? state : root_state;
}

ColumnValue column(const ResultRow& r, std::string_view name) {
    using Text = std::string ResultRow::*;
    using Number = std::int64_t ResultRow::*;
    static const std::pair<const char*, Text> texts[] = {
        {"relative", &ResultRow::relative},       {"parent", &ResultRow::parent},
        {"name", &ResultRow::name},               {"volume_path", &ResultRow::volume_path},
        {"kind", &ResultRow::kind},               {"extension", &ResultRow::extension},
        {"title", &ResultRow::title},             {"author", &ResultRow::author},
        {"state", &ResultRow::state},             {"title_source", &ResultRow::title_source},
        {"author_source", &ResultRow::author_source}, {"volume", &ResultRow::volume},
        {"root_relative", &ResultRow::root_relative}, {"root_path", &ResultRow::root_path},
        {"root_state", &ResultRow::root_state},   {"collection_name", &ResultRow::collection_name},
        {"full_path", &ResultRow::full_path},     {"collection_names", &ResultRow::collection_names},
        {"work_title", &ResultRow::work_title},
    };
    static const std::pair<const char*, Number> numbers[] = {
        {"root_id", &ResultRow::root_id},     {"size", &ResultRow::size},
        {"modified", &ResultRow::modified},   {"first_seen", &ResultRow::first_seen},
        {"detected", &ResultRow::detected},   {"preference", &ResultRow::preference},
        {"matched", &ResultRow::matched},     {"visible", &ResultRow::visible},
        {"work_rank", &ResultRow::work_rank},
    };
    for (const auto& [n, member] : texts)
        if (name == n) return r.*member;
    for (const auto& [n, member] : numbers)
        if (name == n) return r.*member;
    if (name == "work_id") return r.work_id ? ColumnValue(*r.work_id) : ColumnValue();
    throw InvalidValue("unknown result column: " + std::string(name));
}

Predicate classification_filter(std::string_view library, const Shelf& shelf, std::string_view volume_column,
                                std::string_view path_column) {
    // EXISTS rather than (volume, path) IN (…): where the filter is a value rather than a WHERE
    // term, SQLite answers a missed row-value IN by scanning the whole list for NULLs.
    ShelfRows rows = shelf_rows(library, shelf);
    return {"EXISTS (SELECT 1 FROM " + rows.from + " WHERE " + rows.where.sql + " AND " + rows.table +
                ".volume = " + std::string(volume_column) + " AND " + rows.table + ".volume_path = " +
                std::string(path_column) + ")",
            rows.where.args};
}

void register_change_shelf(db::Connection& connection, const std::set<FileLocation>& locations) {
    using Keys = std::unordered_set<std::string>;
    auto* keys = new Keys;
    for (const auto& [volume, path] : locations) keys->insert(location_key(volume, path));
    // SQLite frees the set with the connection, and also when registering fails.
    int rc = sqlite3_create_function_v2(connection.handle(), "in_change_shelf", 2, SQLITE_UTF8, keys,
                                        in_change_shelf_function, nullptr, nullptr,
                                        [](void* p) { delete static_cast<Keys*>(p); });
    if (rc != SQLITE_OK) db::raise(connection.handle(), rc);
}

std::string grouped_search_tail(std::string_view sort, bool descending) {
    std::string key = sort == "nom" ? std::string("fold(CASE WHEN work_id IS NULL THEN name ELSE work_title END)")
                                    : std::string(sort_info(sort).ordering);
    // Inside a work: an available file under a reachable root first, then EPUB before other
    // formats, then by location. A file outside works is a group of its own, shown when it matches.
    // Groups are ranked on narrow rows; the page's rows are read back in full.
    std::string chosen = "entry_id, work_id, " + key + " AS sort_key, volume, volume_path, detected, names";
    std::string arm = "entry_id, work_id, " + key + ", volume, volume_path, detected, names";
    // The files outside works that can reach the page: the best of those that match, as many as
    // the page and the groups before it, plus one for each work member and each twin (the only
    // files that the member and twin tests then drop). The tests are thus made on those few files,
    // not on every file.
    std::string lone = "SELECT * FROM (SELECT " + chosen + " FROM lone_files WHERE pass AND matches ORDER BY 3" +
                       (descending ? " DESC" : " ASC") +
                       ", 4 ASC, 5 ASC LIMIT CASE WHEN ? < 0 THEN -1 ELSE ? + ? + (SELECT count(*) FROM work_members) "
                       "+ (SELECT count(*) FROM twins) END) AS lone WHERE NOT lone.entry_id IN twins "
                       "AND NOT EXISTS (SELECT 1 FROM work_members WHERE work_members.volume = lone.volume "
                       "AND work_members.volume_path = lone.volume_path)";
    return ", work_rows AS (SELECT work_multiple.*, max(matched) OVER whole_group AS visible, "
           "row_number() OVER work_group AS work_rank FROM work_multiple WINDOW work_group AS ("
           "PARTITION BY work_id ORDER BY "
           "CASE WHEN root_state IN ('available', 'partial') AND state = 'available' THEN 0 ELSE 1 END, "
           "extension <> 'epub', volume, volume_path), "
           "whole_group AS (work_group ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)), "
           "page AS MATERIALIZED (SELECT chosen.*, row_number() OVER (ORDER BY " + order_by("sort_key", descending) +
           ") AS position FROM (" + lone + " UNION ALL SELECT " + arm +
           " FROM (SELECT * FROM lone_multiple WHERE matched UNION ALL SELECT entry_id, root_id, volume, volume_path, name, extension, size, modified, "
           "detected, state, root_state, collection_names, names, work_id, work_title, matched FROM work_rows WHERE work_rank = 1 AND visible = 1) ORDER BY 3" +
           (descending ? " DESC" : " ASC") +
           ", 4 ASC, 5 ASC LIMIT ? OFFSET ?) AS chosen), "
           "members AS (SELECT position, entry_id, NULL AS work_id, '' AS work_title, detected, names, "
           "1 AS matched, 1 AS visible, 1 AS work_rank FROM page WHERE work_id IS NULL UNION ALL "
           "SELECT page.position, work_rows.entry_id, work_rows.work_id, work_rows.work_title, work_rows.detected, "
           "work_rows.names, work_rows.matched, work_rows.visible, work_rows.work_rank "
           "FROM page JOIN work_rows ON work_rows.work_id = page.work_id) "
           "SELECT " + result_columns("members", true) +
           " FROM members JOIN entries ON entries.rowid = members.entry_id JOIN roots ON roots.id = entries.root_id "
           "JOIN collections ON collections.id = roots.collection_id ORDER BY members.position, members.work_rank";
}

std::vector<ResultRow> grouped_rows(std::vector<ResultRow> rows) {
    std::vector<ResultRow> out;
    std::optional<std::size_t> current;  // index of the last work row started
    for (auto& row : rows) {
        if (!row.work_id) {
            out.push_back(std::move(row));
            continue;
        }
        if (row.work_rank == 1 || !current) {
            ResultRow work = row;
            work.title = row.work_title;
            work.work = true;
            out.push_back(std::move(work));
            current = out.size() - 1;
        }
        out[*current].members.push_back(std::move(row));
    }
    return out;
}

SearchStatement search_statement(const SearchArgs& args, const std::vector<std::int64_t>* candidates) {
    bool descending = args.descending.value_or(default_descending(args.sort));
    const SortInfo& sort = sort_info(args.sort);
    if (args.library && !find_library(*args.library)) throw InvalidValue(msg("bibliotheque_inconnue"));
    if (args.shelf && !args.library) throw InvalidValue("a shelf needs a library");
    std::vector<std::string> terms = query_terms(args.query);

    Sql sql;
    const bool narrowed = candidates != nullptr;
    sql << "WITH ";
    if (narrowed) {
        // The candidates were read once to count them: handed over as a JSON array of row ids.
        std::string ids = "[";
        for (std::int64_t id : *candidates) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
        ids += "]";
        sql << "word_hits AS MATERIALIZED (SELECT value AS entry_id FROM json_each(?)), ";
        sql.args.emplace_back(std::move(ids));
    }
    sql << "eligible AS (SELECT collections.id AS id, collections.name AS name FROM collections "
           "LEFT JOIN collection_libraries ON collection_libraries.collection_id = collections.id WHERE "
        << collection_scope(args.collection, args.library);
    if (args.grouped) sql << " AND collection_libraries.library = 'books'";
    // For each root, the folders that another root of its volume also covers: all of it (no
    // folder) when the other root holds it, else the other root's folder inside it, relative to
    // the root. Then the file entries in those folders: the only ones whose location may have
    // other entries, found through the index on (root, parent folder).
    sql << "), shared AS MATERIALIZED (SELECT mine.id AS root_id, CASE WHEN " << holds("other", "mine")
        << " THEN NULL WHEN mine.relative = '.' THEN other.relative "
           "ELSE substr(other.relative, length(mine.relative) + 2) END AS inside "
           "FROM roots AS mine JOIN roots AS other ON other.volume = mine.volume AND other.id <> mine.id WHERE "
        << holds("other", "mine") << " OR " << holds("mine", "other")
        << "), twins AS MATERIALIZED (SELECT entries.rowid FROM shared CROSS JOIN entries ON entries.root_id = shared.root_id "
           "WHERE shared.inside IS NULL AND entries.kind = 'file' "
           "UNION SELECT entries.rowid FROM shared CROSS JOIN entries ON entries.root_id = shared.root_id "
           "AND entries.parent >= shared.inside AND entries.parent < shared.inside || ']' "
           "WHERE entries.kind = 'file' AND (entries.parent = shared.inside "
           "OR substr(entries.parent, 1, length(shared.inside) + 1) = shared.inside || '\\'))";
    // The searched roots with their collection's name, whether another root holds all of a root
    // (`whole`), and the span of its folders that other roots cover: from the first such folder
    // to just past the last one and its contents ("]" follows the separator "\"); empty when none.
    sql << ", searched AS MATERIALIZED (SELECT roots.id AS id, roots.path AS path, roots.volume AS volume, "
           "dense_rank() OVER (ORDER BY roots.volume) AS volume_rank, "
           "roots.state AS state, eligible.name AS collection_name, COALESCE(spans.whole, 0) AS whole, "
           "COALESCE(spans.low, '') AS low, COALESCE(spans.high, '') AS high "
           "FROM eligible JOIN roots ON roots.collection_id = eligible.id LEFT JOIN (SELECT root_id, "
           "max(inside IS NULL) AS whole, min(inside) AS low, max(inside || ']') AS high FROM shared "
           "GROUP BY root_id) AS spans ON spans.root_id = roots.id)";
    if (args.grouped) {
        labeled_stages(sql, args, terms, Side::lone, narrowed);
        labeled_stages(sql, args, terms, Side::work, false);
        sql << grouped_search_tail(args.sort, descending);
        sql.args.insert(sql.args.end(), {args.limit, args.limit, args.offset});
    } else {
        // The page is chosen on narrow rows: the volume by its rank among the searched roots'
        // volumes (the same order), and first detection and collection names, which only the few
        // files of `multiple` have of their own, are joined to the page's rows afterwards.
        labeled_stages(sql, args, terms, Side::all, narrowed);
        std::string key(sort.ordering);
        const char* direction = descending ? " DESC" : " ASC";
        // `single` holds every passing file, twins too: telling them apart costs two comparisons a
        // file, so only the best files are tested, as many as the page and the rows before it plus
        // one for each twin (the only files the test then drops).
        sql << ", chosen AS (SELECT * FROM (SELECT entry_id, " << key << " AS sort_key, volume_rank, volume_path "
            << "FROM single ORDER BY 2" << direction << ", 3 ASC, 4 ASC "
            << "LIMIT CASE WHEN ? < 0 THEN -1 ELSE ? + ? + (SELECT count(*) FROM " << (narrowed && !args.shelf ? "pick WHERE id IN twins" : "twins")
            << ") END) AS best "
               "WHERE NOT best.entry_id IN twins "
            << "UNION ALL SELECT entry_id, " << key << ", volume_rank, volume_path FROM multiple ORDER BY 2" << direction
            << ", 3 ASC, 4 ASC LIMIT ? OFFSET ?), "
               "page AS (SELECT chosen.*, COALESCE(multiple.detected, entries.first_seen) AS detected, "
               "multiple.names AS names FROM chosen JOIN entries ON entries.rowid = chosen.entry_id "
               "LEFT JOIN multiple ON multiple.entry_id = chosen.entry_id) SELECT "
            << result_columns("page", false)
            << " FROM page JOIN entries ON entries.rowid = page.entry_id JOIN roots ON roots.id = entries.root_id "
               "JOIN collections ON collections.id = roots.collection_id ORDER BY page.sort_key"
            << direction << ", page.volume_rank ASC, page.volume_path ASC";
        sql.args.insert(sql.args.end(), {args.limit, args.limit, args.offset});
    }
    sql.args.emplace_back(args.limit);
    sql.args.emplace_back(args.offset);
    return {std::move(sql.text), std::move(sql.args)};
}

db::Connection open_search_connection(const Catalogue& catalogue) {
    // A page reads most of the catalogue once through a fresh connection. SQLite's own small
    // cache serves that better than mapping the file: each first touch of a mapped page costs a
    // fault, which on a virtual machine cost more than reading the page into the cache.
    return catalogue.open_connection();
}

namespace {

// A candidate looked up by its row id costs about twice a file read in order (measured at a
// million files): past one file in this many, the search reads every file instead. So many
// candidates are quick to look up whatever the catalogue's size.
constexpr std::int64_t NARROWING_SHARE = 4;
constexpr std::int64_t NARROWING_FLOOR = 2000;

// SQLite asks this every so many steps of a statement; nonzero interrupts it.
int stop_requested(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; }

// The connections kept in this process, and the catalogues on which none may be kept now (with
// how many KeptSearchConnectionsClosed say so).
struct KeptConnections {
    std::mutex mutex;
    std::vector<std::weak_ptr<SearchConnection::State>> states;
    std::map<std::string, int> closed;
};

KeptConnections& kept_connections() {
    static KeptConnections kept;
    return kept;
}

// A catalogue as one key however its path was written.
std::string catalogue_key(const std::filesystem::path& catalogue) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(catalogue), ec);
    return (ec ? std::filesystem::absolute(catalogue) : p).string();
}

// Which file the path names now (volume and file number); none when it cannot be read.
std::optional<FileStatus> file_identity(const std::filesystem::path& path) {
    try {
        return system_platform().status(path, true);
    } catch (const OsError&) {
        return std::nullopt;
    }
}

}  // namespace

struct SearchConnection::State {
    // Held by the search running through the connection, and by whoever closes it.
    std::mutex use;
    std::optional<db::Connection> connection;
    std::string key;        // the catalogue it reads
    FileStatus identity;    // the file it opened
    // The last candidates the index gave, for the words and the catalogue and index as they were
    // (`snapshot`): words typed on from those words find their files among them.
    struct Narrowing {
        std::string snapshot;
        std::vector<std::string> words;
        std::vector<std::int64_t> candidates;
    };
    std::optional<Narrowing> narrowing;
    // The same for pages by name: each root's last candidates with their ranks.
    struct RankedNarrowing {
        std::string snapshot;
        std::vector<std::string> words;
        std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> roots;
    };
    std::optional<RankedNarrowing> ranked;
    // The words of the search running, which the connection's matches_words refers to.
    Words words;
    // The file of the index of typed words, as it was when it was attached (it stays attached
    // from one search to the next).
    std::optional<FileStatus> index_identity;
    // Statements prepared on the connection, by their text: compiling the page's statement cost
    // a few milliseconds. Destroyed before the connection.
    std::map<std::string, db::Statement> statements;

    void close() noexcept {
        statements.clear();
        connection.reset();
        narrowing.reset();
        ranked.reset();
        index_identity.reset();
    }
};

SearchConnection::SearchConnection() : state_(std::make_shared<State>()) {
    KeptConnections& kept = kept_connections();
    std::lock_guard<std::mutex> hold(kept.mutex);
    std::erase_if(kept.states, [](const std::weak_ptr<State>& s) { return s.expired(); });
    kept.states.push_back(state_);
}

SearchConnection::~SearchConnection() { close(); }

void SearchConnection::close() noexcept {
    std::lock_guard<std::mutex> hold(state_->use);
    state_->close();
}

bool SearchConnection::is_open() const {
    std::lock_guard<std::mutex> hold(state_->use);
    return state_->connection.has_value();
}

KeptSearchConnectionsClosed::KeptSearchConnectionsClosed(const std::filesystem::path& catalogue)
    : key_(catalogue_key(catalogue)) {
    KeptConnections& kept = kept_connections();
    std::vector<std::shared_ptr<SearchConnection::State>> states;
    {
        std::lock_guard<std::mutex> hold(kept.mutex);
        ++kept.closed[key_];
        for (const auto& weak : kept.states)
            if (auto state = weak.lock()) states.push_back(std::move(state));
    }
    // Outside the registry's lock: a search holds its connection's lock while it asks whether
    // it may keep the connection.
    for (const auto& state : states) {
        std::lock_guard<std::mutex> hold(state->use);
        if (state->connection && state->key == key_) state->close();
    }
}

KeptSearchConnectionsClosed::~KeptSearchConnectionsClosed() {
    KeptConnections& kept = kept_connections();
    std::lock_guard<std::mutex> hold(kept.mutex);
    if (--kept.closed[key_] == 0) kept.closed.erase(key_);
}

// The connection of one search: the kept one, opened again when the catalogue's file changed,
// or a connection of its own. Ends whatever the search left open (its read transaction, the
// attached index), so that nothing is held between searches.
class SearchConnectionAccess {
public:
    SearchConnectionAccess(const Catalogue& catalogue, SearchConnection* kept) {
        if (!kept) {
            own_ = open_connection(catalogue);
            connection_ = &*own_;
            words_ = &own_words_;
            return;
        }
        SearchConnection::State& state = *kept->state_;
        use_ = std::unique_lock<std::mutex>(state.use);
        std::string key = catalogue_key(catalogue.filename());
        // Read before opening: a file replaced in between is then found changed at the next search.
        std::optional<FileStatus> now = file_identity(catalogue.filename());
        std::optional<FileStatus> index_now = file_identity(word_index_path(catalogue.filename()));
        if (state.connection && (state.key != key || !now || !same_file(*now, state.identity))) state.close();
        if (state.connection) {
            connection_ = &*state.connection;
            kept_ = &state;
        } else {
            state.close();
            own_ = open_connection(catalogue);
            connection_ = &*own_;
            words_ = &own_words_;
            if (!now) return;
            KeptConnections& registry = kept_connections();
            std::lock_guard<std::mutex> hold(registry.mutex);
            if (registry.closed.count(key)) return;
            // Registered once: registering a function again expires every prepared statement.
            add_function(*own_, "matches_words", 6, SQLITE_DETERMINISTIC, &state.words, matches_words_function);
            add_function(*own_, "normalize", 1, SQLITE_DETERMINISTIC, nullptr, normalize_function);
            state.connection = std::move(own_);
            own_.reset();
            state.key = std::move(key);
            state.identity = *now;
            connection_ = &*state.connection;
            kept_ = &state;
        }
        words_ = &state.words;
        *words_ = Words();
        // The index stays attached while its file does: one replaced or deleted is let go.
        const bool attached = sqlite3_db_filename(connection_->handle(), "words") != nullptr;
        if (attached && (!index_now || !state.index_identity || !same_file(*index_now, *state.index_identity)))
            detach_word_index(*connection_);
        if (!attached || !sqlite3_db_filename(connection_->handle(), "words")) state.index_identity = index_now;
    }
    ~SearchConnectionAccess() {
        if (own_ || !connection_) return;
        sqlite3_progress_handler(connection_->handle(), 0, nullptr, nullptr);
        if (statement_) statement_->reset();
        connection_->rollback();
    }
    SearchConnectionAccess(const SearchConnectionAccess&) = delete;
    SearchConnectionAccess& operator=(const SearchConnectionAccess&) = delete;

    bool kept() const { return kept_ != nullptr; }
    // The words of this search, which matches_words reads (registered by the caller on a
    // connection of its own).
    Words& words() { return *words_; }

    // The statement of `sql`, prepared or taken from those the kept connection prepared before.
    db::Statement& statement(const std::string& sql) {
        if (!kept_) return own_statement_.emplace(connection_->prepare(sql));
        auto found = kept_->statements.find(sql);
        if (found == kept_->statements.end()) {
            if (kept_->statements.size() >= 8) kept_->statements.clear();
            found = kept_->statements.emplace(sql, connection_->prepare(sql)).first;
        }
        statement_ = &found->second;
        return *statement_;
    }

    // Ends the use of the index after a search that it did not narrow: detached from a connection
    // of its own, its read transaction ended on the kept one.
    void leave_index() {
        if (kept_)
            connection_->rollback();
        else
            detach_word_index(*connection_);
    }

    db::Connection& connection() { return *connection_; }


    // The candidate files of `words` in `roots` (word_index_candidates), over the attached index
    // in the search's read transaction. A kept connection remembers the last ones: when every
    // word now searched holds one of those words and nothing was written to the catalogue since,
    // each file that matches is among those candidates, which the search tests exactly as it
    // tests any file. They are taken again when the index could not narrow further (no trigram
    // that those words did not ask for): the same words on another page or in another order.
    std::optional<std::vector<std::int64_t>> candidates(const std::vector<WordIndexRoot>& roots,
                                                        const std::vector<std::string>& words) {
        db::Connection& c = *connection_;
        if (!kept_) return word_index_candidates(c, roots, words, NARROWING_SHARE, NARROWING_FLOOR);
        std::string snapshot = this->snapshot(roots);
        auto& last = kept_->narrowing;
        if (last && last->snapshot == snapshot && typed_on(words, last->words)) {
            auto asked = word_index_trigrams(words), before = word_index_trigrams(last->words);
            if (std::includes(before.begin(), before.end(), asked.begin(), asked.end())) return last->candidates;
        }
        last.reset();
        auto found = word_index_candidates(c, roots, words, NARROWING_SHARE, NARROWING_FLOOR);
        if (found) last = SearchConnection::State::Narrowing{std::move(snapshot), words, *found};
        return found;
    }

    using RankedCandidates = std::vector<std::pair<std::int64_t, std::int64_t>>;

    // The candidates of `words` in `root` with their ranks (word_index_ranked_candidates). A kept
    // connection remembers those of each root: when `reuse` allows it, every word now searched
    // holds one of the words they were found for and nothing was written to the catalogue since,
    // the last ones are given again (`reused` set), among which each file that matches lies.
    std::optional<RankedCandidates> ranked_candidates(const std::vector<WordIndexRoot>& roots, const WordIndexRoot& root,
                                                      const std::vector<std::string>& words, std::int64_t most,
                                                      bool reuse, bool& reused) {
        reused = false;
        if (!kept_) return word_index_ranked_candidates(*connection_, root, words, most);
        std::string snapshot = this->snapshot(roots);
        auto& last = kept_->ranked;
        if (last && (last->snapshot != snapshot || !typed_on(words, last->words))) last.reset();
        if (reuse && last) {
            auto found = last->roots.find(root.id);
            if (found != last->roots.end()) {
                reused = true;
                return found->second;
            }
        }
        auto fresh = word_index_ranked_candidates(*connection_, root, words, most);
        if (last && last->words != words) last.reset();
        if (!last) last = SearchConnection::State::RankedNarrowing{std::move(snapshot), words, {}};
        if (fresh)
            last->roots[root.id] = *fresh;
        else
            last->roots.erase(root.id);
        return fresh;
    }

private:
    // What the candidates of words follow from: the index is current (attach_word_index), so
    // they follow from the catalogue's contents, which another connection's every write to it
    // changes the version of, and from the roots searched.
    std::string snapshot(const std::vector<WordIndexRoot>& roots) {
        std::string out = std::to_string(connection_->query_integer("PRAGMA main.data_version").value_or(-1));
        for (const WordIndexRoot& root : roots) out += " " + std::to_string(root.id);
        return out;
    }

    static db::Connection open_connection(const Catalogue& catalogue) {
        db::Connection c = open_search_connection(catalogue);
        // What a search keeps aside (the twins, the candidates of typed words, a page's rows) is
        // small: held in memory rather than written to a temporary file.
        c.exec("PRAGMA temp_store = MEMORY");
        return c;
    }

    // Whether each of `before` occurs in one of `words`: whatever holds all of `words` holds them.
    static bool typed_on(const std::vector<std::string>& words, const std::vector<std::string>& before) {
        return std::all_of(before.begin(), before.end(), [&](const std::string& old) {
            return std::any_of(words.begin(), words.end(),
                               [&](const std::string& word) { return word.find(old) != std::string::npos; });
        });
    }

    std::unique_lock<std::mutex> use_;
    std::optional<db::Connection> own_;
    std::optional<db::Statement> own_statement_;  // after own_: finalized before it is closed
    db::Connection* connection_ = nullptr;
    SearchConnection::State* kept_ = nullptr;  // the kept connection's state, when searching through it
    db::Statement* statement_ = nullptr;        // the kept connection's statement in use
    Words own_words_;
    Words* words_ = nullptr;
};

namespace {

// A page by name (not grouped, no shelf) takes its rows from the first files of each root in the
// order of the index's ranks, which is the order of the page within a root: the page's files are
// among the first offset + limit files that pass in one of the searched roots, since every file
// before a passing file in its root is a passing file before it on the page (a file's location,
// name and the text matched are the same in every root that holds it). Those few files then go
// through the search as the candidates of typed words do, which gives exactly the page that all
// files give. Pages further than this read every candidate instead.
constexpr std::int64_t RANKED_MOST = 20000;

bool ranked_page(const SearchArgs& args) {
    return args.sort == "nom" && !args.grouped && !args.shelf && args.limit >= 0 && args.offset >= 0 &&
           args.offset + args.limit <= RANKED_MOST;
}

// A file read through its rank costs about ten times a file read in order (a lookup of its row
// and its folder folded anew): a root's files read through ranks stop at one in this many, so that
// words that few of them match, which would read most of the root that way, cost only a little
// more than reading every file.
constexpr std::int64_t RANKED_SHARE = 50;
// How many files read in the ranks' order tell whether enough of them pass.
constexpr std::int64_t RANKED_PROBE = 500;

// The first offset + limit files that pass in each root of `roots`, in the page's order (and, in
// descending order, every further one of the same folded name as the last, since a root's ranks
// break a tie the other way round), or nullopt when reading every file or every candidate
// answers sooner.
//
// Words that ask something of a root's files give its candidates with their ranks; sorted by rank,
// they are tested in that order until enough pass. Testing a file in the ranks' order costs about
// four times what taking a candidate does, so past the square root of four times the files wanted
// times the root's files, the ranks are read in order instead, each file tested, as for words that
// ask nothing (no words, words of one or two characters). Those stop when the files would pass too
// rarely: past one file of the root in RANKED_SHARE (at least ten times the files wanted, and
// NARROWING_FLOOR), foreseen from the share that passed once RANKED_PROBE files were read, so
// that a word almost no file holds wastes no more than those.
std::optional<std::vector<std::int64_t>> first_by_name(SearchConnectionAccess& access,
                                                       const std::vector<WordIndexRoot>& roots,
                                                       const std::vector<std::string>& terms, const SearchArgs& args) {
    db::Connection& c = access.connection();
    const bool descending = args.descending.value_or(default_descending(args.sort));
    const std::int64_t wanted = args.offset + args.limit;
    Predicate pass = all_of({all_of(file_filters(args.extension, args.scope)), match_filter(args, terms, false, false)});
    const std::string columns = "(" + pass.sql + ")" + (descending ? ", fold(entries.name)" : "");
    const char* const joined = " CROSS JOIN main.roots ON roots.id = entries.root_id";
    std::optional<db::Statement> one;  // a candidate's test, by its entry
    db::Params one_args = pass.args;
    one_args.emplace_back(std::int64_t(0));

    std::vector<std::int64_t> out;
    for (const WordIndexRoot& root : roots) {
        // A folder's scope names its root: no file of another passes.
        if (args.scope && args.scope->first != root.id) continue;
        if (wanted == 0) continue;
        const std::size_t root_start = out.size();
        std::int64_t found = 0;
        std::string last;  // the folded name of the last file wanted (descending)
        // Takes a file tested; false once the root has given what the page needs.
        auto take = [&](std::int64_t entry, bool passes, const db::Statement& s) {
            // Only descending pages read past the files wanted, while the folded name stays.
            if (found >= wanted && s.text(1) != last) return false;
            if (!passes) return true;
            out.push_back(entry);
            if (++found == wanted && descending) last = s.text(1);
            return found < wanted || descending;
        };

        std::optional<SearchConnectionAccess::RankedCandidates> candidates;
        bool reused = false;
        const bool asks = !word_index_query(terms, root.prefix).empty();
        const auto bound = std::max(NARROWING_FLOOR, static_cast<std::int64_t>(std::sqrt(
                                                         4.0 * static_cast<double>(wanted) * static_cast<double>(root.files))));
        if (asks) candidates = access.ranked_candidates(roots, root, terms, bound, true, reused);
        while (candidates) {
            if (descending)
                std::sort(candidates->begin(), candidates->end(), std::greater<>());
            else
                std::sort(candidates->begin(), candidates->end());
            if (!one)
                one.emplace(c.prepare("SELECT " + columns + " FROM main.entries" + joined +
                                      " WHERE entries.rowid = ? AND entries.kind = 'file'"));
            std::int64_t tested = 0;
            bool cut = false;
            for (const auto& [rank, entry] : *candidates) {
                // The last words' candidates, when the words typed since leave too few of them:
                // those of the words now are fewer to test.
                if (reused && ++tested > NARROWING_FLOOR && found < wanted) {
                    cut = true;
                    break;
                }
                one->reset();
                one_args.back() = entry;
                one->bind(one_args);
                if (one->step() && !take(entry, one->integer(0) != 0, *one)) break;
            }
            if (!cut) break;
            out.resize(root_start);
            found = 0;
            last.clear();
            candidates = access.ranked_candidates(roots, root, terms, bound, false, reused);
        }
        if (asks && candidates) continue;

        const std::int64_t most = std::max({NARROWING_FLOOR, 10 * wanted, root.files / RANKED_SHARE});
        auto s = c.prepare("SELECT " + columns + ", ranked.entry FROM " + word_index_ranks(root) +
                           " AS ranked CROSS JOIN main.entries ON entries.rowid = ranked.entry AND entries.kind = 'file'" +
                           joined + " ORDER BY ranked.rank" + (descending ? " DESC" : " ASC"));
        s.bind(pass.args);
        const int entry_column = descending ? 2 : 1;
        std::int64_t seen = 0;
        while (s.step()) {
            if (++seen > most || (seen >= RANKED_PROBE && found * most < wanted * seen)) return std::nullopt;
            if (!take(s.integer(entry_column), s.integer(0) != 0, s)) break;
        }
    }
    return out;
}

// Runs f on a statement of the search (with `prefix` before its text), on a connection that has
// the search's own functions: the kept one for a page of words that the index narrows,
// else one of its own. Without `use_index`, the index of typed words is not consulted.
template <typename F>
auto with_search_statement(const Catalogue& catalogue, const SearchArgs& args, std::string_view prefix,
                           const std::atomic<bool>* stop, SearchConnection* kept, F& f, bool use_index = true) {
    std::vector<std::string> terms = query_terms(args.query);
    // A shelf page outside grouping is driven by the shelf's few files, which candidates would
    // not narrow further.
    const bool shelf_driven = args.shelf && !args.grouped;
    std::string query = use_index && !shelf_driven ? word_index_query(terms) : std::string();
    const bool by_rank = use_index && ranked_page(args);
    if (query.empty()) kept = nullptr;
    SearchStatement statement = search_statement(args);
    SearchConnectionAccess access(catalogue, kept);
    db::Connection& c = access.connection();
    sqlite3_progress_handler(c.handle(), stop ? 1000 : 0, stop ? stop_requested : nullptr,
                             const_cast<std::atomic<bool>*>(stop));
    if (args.locations) register_change_shelf(c, *args.locations);
    Words& words = access.words();
    words.terms = std::move(terms);
    words.in_folder.resize(words.terms.size());
    for (const auto& term : words.terms) words.longest = std::max(words.longest, term.size());
    if (!access.kept()) {
        if (args.metadata) add_function(c, "normalize", 1, SQLITE_DETERMINISTIC, nullptr, normalize_function);
        add_function(c, "matches_words", 6, SQLITE_DETERMINISTIC, &words, matches_words_function);
    }
    // When the index of typed words is current for every searched root, a page by name takes its
    // files from the first ones in the index's order, and words of three characters or more that
    // leave few candidates narrow the files to those; every file taken is still tested as any
    // file is.
    if (!query.empty() || by_rank) {
        if (auto indexed = attach_word_index(c, catalogue, collection_scope(args.collection, args.library))) {
            try {
                std::optional<std::vector<std::int64_t>> candidates;
                if (by_rank) candidates = first_by_name(access, *indexed, words.terms, args);
                if (!candidates && !query.empty()) candidates = access.candidates(*indexed, words.terms);
                if (candidates) {
                    SearchStatement narrowed = search_statement(args, &*candidates);
                    db::Statement& s = access.statement(std::string(prefix) + narrowed.sql);
                    s.bind(narrowed.args);
                    return f(s);
                }
                access.leave_index();
            } catch (const DatabaseError&) {
                if (stop && stop->load()) throw Interrupted();
                // A damaged index: the catalogue alone answers (and fails again if it is at fault).
                detach_word_index(c);
                words.known = false;
            }
        }
    }
    // The index did not narrow: the page reads every file, on a connection of its own.
    if (kept) return with_search_statement(catalogue, args, prefix, stop, nullptr, f, false);
    db::Statement& s = access.statement(std::string(prefix) + statement.sql);
    s.bind(statement.args);
    try {
        return f(s);
    } catch (const DatabaseError&) {
        if (stop && stop->load()) throw Interrupted();
        throw;
    }
}

}  // namespace

std::vector<ResultRow> search(const Catalogue& catalogue, const SearchArgs& args, const std::atomic<bool>* stop,
                              SearchConnection* kept) {
    auto read = [&](db::Statement& s) {
        std::vector<ResultRow> out;
        if (args.limit > 0) out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(args.limit, 1000)));
        while (s.step()) out.push_back(read_row(s, args.grouped));
        return out;
    };
    auto rows = with_search_statement(catalogue, args, "", stop, kept, read);
    if (args.grouped) return grouped_rows(std::move(rows));
    return rows;
}

std::vector<std::string> search_plan(const Catalogue& catalogue, const SearchArgs& args) {
    auto lines_of = [](db::Statement& s) {
        std::vector<std::string> lines;
        std::map<std::int64_t, int> depth;  // node id -> depth
        while (s.step()) {
            int d = depth.count(s.integer(1)) ? depth[s.integer(1)] + 1 : 0;
            depth[s.integer(0)] = d;
            lines.push_back(std::string(static_cast<std::size_t>(2 * d), ' ') + s.text(3));
        }
        return lines;
    };
    return with_search_statement(catalogue, args, "EXPLAIN QUERY PLAN ", nullptr, nullptr, lines_of);
}

}  // namespace ombrelis
