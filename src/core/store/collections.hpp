#pragma once
// Collections and their libraries, the scope and file predicates shared by queries, extension
// filters and interface preferences. Any thread may call these; each opens its own connection.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/db.hpp"
#include "core/store/catalogue.hpp"

namespace ombrelis {

struct CollectionRow {
    std::int64_t id = 0;
    std::string name;
    std::string library;  // "unclassified" when filed under none
};

// A SQL predicate with its bound arguments, to be joined with AND into a query. The text never
// contains outside input: every value travels as an argument.
struct Predicate {
    std::string sql;
    db::Params args;
};

// Collections of a library (all when absent), ordered by folded name, then id.
std::vector<CollectionRow> collections(const Catalogue& catalogue,
                                       std::optional<std::string_view> library = std::nullopt);
// Validates and creates; returns the new id.
std::int64_t create_collection(const Catalogue& catalogue, std::string_view name,
                               std::string_view library = UNCLASSIFIED);
void move_collection(const Catalogue& catalogue, std::int64_t collection, std::string_view library);
void rename_collection(const Catalogue& catalogue, std::int64_t collection, std::string_view name);
void delete_collection(const Catalogue& catalogue, std::int64_t collection);
// The trimmed name; InvalidValue("donnez_un_nom_a_la_collection") when nothing is left.
std::string collection_name(std::string_view name);
// Files a collection under a library inside the caller's transaction.
void assign_library(db::Connection& connection, std::int64_t collection, std::string_view library);

// Restricts a query over `collections` LEFT JOIN `collection_libraries` (unaliased table names)
// to one collection (library absent) or one library.
Predicate collection_scope(std::optional<std::int64_t> collection, std::optional<std::string_view> library);

// Distinct extensions of file entries in the scope, ascending.
std::vector<std::string> extensions(const Catalogue& catalogue, std::optional<std::int64_t> collection,
                                    std::optional<std::string_view> library = std::nullopt);

using ExtensionSet = std::set<std::string>;
struct FilterTarget {
    std::string table;   // "extension_filters" or "library_extension_filters"
    std::string column;  // "collection_id" or "library"
    db::Param key;
};
FilterTarget filter_target(std::optional<std::int64_t> collection, std::optional<std::string_view> library);
std::optional<ExtensionSet> extension_filter(const Catalogue& catalogue, std::optional<std::int64_t> collection,
                                             std::optional<std::string_view> library = std::nullopt);
void set_extension_filter(const Catalogue& catalogue, std::optional<std::int64_t> collection,
                          const std::optional<ExtensionSet>& extensions,
                          std::optional<std::string_view> library = std::nullopt);
// The stored JSON form of a filter: ["a", "b"], non-ASCII escaped as \uXXXX.
std::string extension_filter_json(const ExtensionSet& extensions);
// Reads any JSON array of strings; InvalidValue otherwise.
ExtensionSet parse_extension_filter(std::string_view json);

// Extension criterion of file_filters: none, one extension, or a set of them.
using ExtensionCriterion = std::variant<std::monostate, std::string, std::vector<std::string>>;
// A scope inside a root: (root id, folder relative to the root; empty for the whole root).
using FolderScope = std::pair<std::int64_t, std::string>;
// Predicates over `entries` joined with `roots`. relative_column is a trusted column name.
std::vector<Predicate> file_filters(const ExtensionCriterion& extension, const std::optional<FolderScope>& scope,
                                    std::string_view relative_column = "entries.relative");

struct ViewPreferences {
    std::string mode = "list";  // "list" or "mosaic"
    bool details = false;
};
ViewPreferences view_preferences(const Catalogue& catalogue);
void save_results_view(const Catalogue& catalogue, std::string_view mode, std::optional<bool> details = std::nullopt);
std::string ui_language(const Catalogue& catalogue);
void save_ui_language(const Catalogue& catalogue, std::string_view code);
std::int64_t text_offset(const Catalogue& catalogue);
void save_text_offset(const Catalogue& catalogue, std::int64_t offset);
bool groups_enabled(const Catalogue& catalogue);
// Under the write lock: fails with "catalogue_occupe_..." while a scan runs.
void save_groups_enabled(const Catalogue& catalogue, bool enabled);
// The folder last chosen in a file or folder dialog, per use: where sources were added from, where
// the last backup went. None before the first choice.
enum class FolderUse { sources, backups };
std::optional<std::string> last_folder(const Catalogue& catalogue, FolderUse use);
void save_last_folder(const Catalogue& catalogue, FolderUse use, std::string_view folder);
std::map<std::string, std::int64_t> column_widths(const Catalogue& catalogue);
void save_column_widths(const Catalogue& catalogue, const std::map<std::string, std::int64_t>& widths);

// Parses an optionally signed decimal integer with white space around it; 0 otherwise.
std::int64_t parse_offset(std::string_view text);

}  // namespace ombrelis
