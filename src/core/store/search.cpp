#include "core/store/search.hpp"

#include <sqlite3.h>

#include <unordered_set>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"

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

// The words of a query: folded, then split at runs of white space.
std::vector<std::string> query_terms(std::string_view query) { return split_white_space(fold(query)); }

// The path at which a file was last reachable, in the native form users see.
#ifdef _WIN32
constexpr const char* FULL_PATH = "rtrim(roots.path, '\\') || '\\' || entries.relative";
#else
constexpr const char* FULL_PATH = "rtrim(roots.path, '/') || '/' || replace(entries.relative, '\\', '/')";
#endif

// Representative classes: an available entry under a reachable root first, a missing one last.
constexpr const char* ENTRY_CLASS =
    "CASE WHEN roots.state IN ('available', 'partial') THEN "
    "CASE entries.state WHEN 'available' THEN 0 WHEN 'missing' THEN 2 ELSE 1 END ELSE 1 END";

constexpr const char* FILE_COLUMNS[] = {
    "root_id",    "relative", "parent", "name",         "volume_path",   "kind",   "extension", "size",
    "modified",   "first_seen", "title", "author",      "state",         "title_source", "author_source",
};

// Columns of every result row, in ResultRow order (read back by position), then those of grouped rows.
constexpr const char* RESULT_COLUMNS[] = {
    "root_id",    "relative",      "parent",        "name",          "volume_path", "kind",
    "extension",  "size",          "modified",      "first_seen",    "title",       "author",
    "state",      "title_source",  "author_source", "volume",        "root_relative", "root_path",
    "root_state", "collection_name", "full_path",   "detected",      "preference",
};
constexpr const char* GROUP_COLUMNS[] = {"collection_names", "work_id", "work_title", "matched", "visible", "work_rank"};

// The result columns, each qualified by the table name when one is given.
std::string result_columns(std::string_view table, bool grouped) {
    std::string out;
    auto add = [&](const char* column) {
        if (!out.empty()) out += ", ";
        if (!table.empty()) out += std::string(table) + ".";
        out += column;
    };
    for (const char* column : RESULT_COLUMNS) add(column);
    if (grouped)
        for (const char* column : GROUP_COLUMNS) add(column);
    return out;
}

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

// The match filters, over the columns of `entries` and `roots` (and the work's id when grouped).
Predicate match_filter(const SearchArgs& args, const std::vector<std::string>& terms, bool shelf_in_files) {
    std::vector<Predicate> match;
    if (!terms.empty()) {
        // One folded text per row; a term holds no white space, so it never spans two fields.
        std::string haystack =
            std::string("fold(entries.name || char(10) || ") + FULL_PATH +
            " || char(10) || entries.title || char(10) || entries.author)";
        for (const auto& term : terms) match.push_back({"instr(" + haystack + ", ?) > 0", {term}});
    }
    if (args.metadata)
        match.push_back({"normalize(entries.title) = ? AND normalize(entries.author) = ?",
                         {args.metadata->first, args.metadata->second}});
    if (args.shelf && !shelf_in_files) {
        Predicate shelf = classification_filter(*args.library, *args.shelf, "roots.volume", "entries.volume_path");
        if (args.grouped) {
            if (auto tag = std::get_if<std::int64_t>(&*args.shelf)) {
                // A file also passes when its work carries the tag.
                shelf.sql = "(" + shelf.sql +
                            ") OR (work_members.work_id IS NOT NULL AND EXISTS (SELECT 1 FROM work_tags "
                            "JOIN tags ON tags.id = work_tags.tag_id WHERE work_tags.work_id = work_members.work_id "
                            "AND work_tags.tag_id = ? AND tags.library = ?))";
                shelf.args.emplace_back(*tag);
                shelf.args.emplace_back(*args.library);
            }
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

// The collection names of a labeled row: its own collection's name when it is the only one,
// else the distinct names of the searched collections holding the location, in folded order.
std::string collection_names_sql(bool library, const std::string& table) {
    if (!library) return "collection_name";
    return "CASE WHEN names_low = names_high THEN collection_name ELSE (SELECT group_concat(name, ' · ') FROM ("
           "SELECT DISTINCT eligible.name AS name FROM entries AS other "
           "JOIN roots AS other_root ON other_root.id = other.root_id "
           "JOIN eligible ON eligible.id = other_root.collection_id "
           "WHERE other.volume_path = " + table + ".volume_path AND other_root.volume = " + table + ".volume "
           "AND other.kind = 'file' ORDER BY fold(eligible.name), eligible.name)) END";
}

std::string order_by(std::string_view ordering, bool descending, std::string_view prefix = "") {
    std::string dir = descending ? " DESC" : " ASC";
    return std::string(ordering) + dir + ", " + std::string(prefix) + "volume ASC, " + std::string(prefix) +
           "volume_path ASC";
}

// The statement of a search, up to and including `labeled`.
Sql stages(const SearchArgs& args, const std::vector<std::string>& terms, bool names_in_labeled) {
    bool library = args.library.has_value();
    // Shelf membership depends on the location alone, so outside grouping it can drop whole
    // locations before the window functions without changing any location's first detection.
    bool shelf_in_files = args.shelf && !args.grouped;
    Sql sql;
    sql << "WITH eligible AS (SELECT collections.id AS id, collections.name AS name FROM collections "
           "LEFT JOIN collection_libraries ON collection_libraries.collection_id = collections.id WHERE "
        << collection_scope(args.collection, args.library);
    if (args.grouped) sql << " AND collection_libraries.library = 'books'";
    sql << "), files AS (SELECT ";
    for (const char* column : FILE_COLUMNS) sql << "entries." << column << " AS " << column << ", ";
    sql << "roots.volume AS volume, roots.relative AS root_relative, roots.path AS root_path, "
           "roots.state AS root_state, eligible.name AS collection_name, "
        << FULL_PATH << " AS full_path, " << ENTRY_CLASS << " AS class, ";
    Predicate scope = all_of(file_filters(args.extension, args.scope));
    Predicate match = match_filter(args, terms, shelf_in_files);
    if (args.grouped) {
        sql << "work_members.work_id AS work_id, COALESCE(works.title, '') AS work_title, "
               // A work is a group; so is each file outside works (its entry's row id, negated,
               // never meets a work id).
               "COALESCE(work_members.work_id, -entries.rowid) AS group_key, "
               "("
            << scope << ") AS pass, (" << match << ") AS matches ";
    } else {
        sql << "((" << scope << ") AND (" << match << ")) AS pass ";
    }
    sql << "FROM eligible JOIN roots ON roots.collection_id = eligible.id "
           "JOIN entries ON entries.root_id = roots.id AND entries.kind = 'file' ";
    if (args.grouped)
        sql << "LEFT JOIN work_members ON work_members.volume = roots.volume "
               "AND work_members.volume_path = entries.volume_path "
               "LEFT JOIN works ON works.id = work_members.work_id ";
    if (shelf_in_files)
        sql << "WHERE " << classification_filter(*args.library, *args.shelf, "roots.volume", "entries.volume_path");
    // One sort by location serves every window: passing rows first, best class, lowest root.
    sql << "), ranked AS (SELECT files.*, "
           "min(first_seen) OVER whole AS detected, "
           "min(collection_name) OVER whole AS names_low, max(collection_name) OVER whole AS names_high, "
           "row_number() OVER location AS preference";
    if (args.grouped) sql << ", max(pass AND matches) OVER whole AS matched";
    sql << " FROM files WINDOW location AS (PARTITION BY volume, volume_path ORDER BY pass DESC, class, root_id), "
           "whole AS (location ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)"
           "), labeled AS (SELECT ranked.*";
    if (names_in_labeled) sql << ", " << collection_names_sql(library, "ranked") << " AS collection_names";
    sql << " FROM ranked WHERE pass AND preference = 1)";
    return sql;
}

ResultRow read_row(const db::Statement& s, bool grouped) {
    ResultRow r;
    int i = 0;
    r.root_id = s.integer(i++);
    r.relative = s.text(i++);
    r.parent = s.text(i++);
    r.name = s.text(i++);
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
    r.full_path = s.text(i++);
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
    std::string location = "(" + std::string(volume_column) + ", " + std::string(path_column) + ")";
    if (auto tag = std::get_if<std::int64_t>(&shelf)) {
        return {location +
                    " IN (SELECT file_tags.volume, file_tags.volume_path FROM file_tags JOIN tags "
                    "ON tags.id = file_tags.tag_id WHERE file_tags.tag_id = ? AND tags.library = ?)",
                {*tag, library}};
    }
    if (std::get<std::string>(shelf) != FAVORITES)
        throw InvalidValue("unknown shelf: " + std::get<std::string>(shelf));
    return {location + " IN (SELECT favorites.volume, favorites.volume_path FROM favorites WHERE favorites.library = ?)",
            {library}};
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
    std::string ordering = sort == "nom" ? std::string("fold(CASE WHEN work_id IS NULL THEN name ELSE work_title END)")
                                         : std::string(sort_info(sort).ordering);
    // Inside a group: an available file under a reachable root first, then EPUB before other
    // formats, then by location.
    return std::string(
               ", work_rows AS (SELECT labeled.*, max(matched) OVER whole_group AS visible, "
               "row_number() OVER work_group AS work_rank FROM labeled WINDOW work_group AS ("
               "PARTITION BY group_key ORDER BY "
               "CASE WHEN root_state IN ('available', 'partial') AND state = 'available' THEN 0 ELSE 1 END, "
               "extension <> 'epub', volume, volume_path), "
               "whole_group AS (work_group ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)), "
               "page AS (SELECT group_key AS page_group, row_number() OVER (ORDER BY ") +
           order_by(ordering, descending) +
           ") AS position FROM work_rows WHERE work_rank = 1 AND visible = 1 ORDER BY position LIMIT ? OFFSET ?) "
           "SELECT " + result_columns("work_rows", true) +
           " FROM work_rows JOIN page ON page.page_group = work_rows.group_key "
           "ORDER BY page.position, work_rows.work_rank";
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

std::vector<ResultRow> search(const Catalogue& catalogue, const SearchArgs& args) {
    bool descending = args.descending.value_or(default_descending(args.sort));
    const SortInfo& sort = sort_info(args.sort);
    if (args.library && !find_library(*args.library)) throw InvalidValue(msg("bibliotheque_inconnue"));
    if (args.shelf && !args.library) throw InvalidValue("a shelf needs a library");
    std::vector<std::string> terms = query_terms(args.query);
    bool library = args.library.has_value();

    Sql sql;
    if (args.grouped) {
        sql = stages(args, terms, true);
        sql << grouped_search_tail(args.sort, descending);
    } else {
        // Collection names cost a lookup for locations held by several collections: compute them
        // for the page alone unless the page is sorted by them.
        bool by_names = args.sort == "collections";
        sql = stages(args, terms, by_names);
        sql << " SELECT " << result_columns("", false) << ", "
            << (by_names ? std::string("collection_names") : collection_names_sql(library, "labeled"))
            << " FROM (SELECT * FROM labeled ORDER BY " << order_by(sort.ordering, descending)
            << " LIMIT ? OFFSET ?) AS labeled ORDER BY " << order_by(sort.ordering, descending);
    }
    sql.args.emplace_back(args.limit);
    sql.args.emplace_back(args.offset);
    db::Connection c = catalogue.open_connection();
    if (args.locations) register_change_shelf(c, *args.locations);
    if (args.metadata) add_function(c, "normalize", 1, SQLITE_DETERMINISTIC, nullptr, normalize_function);
    auto s = c.prepare(sql.text);
    s.bind(sql.args);
    std::vector<ResultRow> rows;
    while (s.step()) rows.push_back(read_row(s, args.grouped));
    if (args.grouped) return grouped_rows(std::move(rows));
    return rows;
}

}  // namespace ombrelis
