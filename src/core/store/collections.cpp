/*
 * Manages collections (creation, rename, assignment to a library, deletion together with their
 * roots and entries) and the SQL conditions that restrict searches to a collection, a library,
 * extensions or a folder. A library assignment is one collection_libraries row per collection, and
 * a collection without a row is unclassified; collection_scope and the queries that use it rely on
 * that LEFT JOIN. Extension filters are stored as JSON text, written by extension_filter_json and
 * read back by FilterReader so that any set of names survives the round trip. Interface
 * preferences live as name/value rows in ui_preferences, with column widths in their own table.
 * Every function opens its own connection through connect, and collection writes also hold the
 * write lock through mutation.
 */
#include "core/store/collections.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/failures.hpp"
#include "core/text.hpp"
#include "core/windows/platform.hpp"

namespace ombrelis {

namespace {

void require_library(std::string_view library) {
    if (!find_library(library)) throw InvalidValue(msg("bibliotheque_inconnue"));
}

// Marked noreturn so a caller can put it after a failed check with no return statement after it.
[[noreturn]] void collection_gone() { throw InvalidValue(msg("cette_collection_nexiste_plus")); }

// Upsert: saving a name a second time replaces its value instead of failing on the existing row.
void put_preference(db::Connection& c, std::string_view name, std::string_view value) {
    c.execute(
        "INSERT INTO ui_preferences (name, value) VALUES (?, ?) "
        "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
        {name, value});
}

// Reads through its own connection; the result is empty when no row has that name.
std::optional<std::string> read_preference(const Catalogue& catalogue, std::string_view name) {
    return catalogue.connect(
        [&](db::Connection& c) { return c.query_text("SELECT value FROM ui_preferences WHERE name = ?", {name}); });
}

// Decodes one UTF-8 code point at i, advancing i; invalid bytes come out as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The lead byte is always consumed first, so the loop that calls this always advances.
    auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    // The top bits of the lead byte give the number of continuation bytes: 110xxxxx gives 1,
    // 1110xxxx gives 2, 11110xxx gives 3, and any other byte of 0x80 or more gives 0.
    int extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
    // A stray continuation byte, or a sequence cut off by the end of the string, gives U+FFFD
    // after consuming only the lead byte.
    if (extra == 0 || i + static_cast<std::size_t>(extra) > s.size()) return 0xFFFD;
    // For example C3 A9: the mask is 0x1F, so cp starts at 0x03, and (0x03 << 6) | (0xA9 & 0x3F)
    // gives 0xE9.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

void append_u_escape(std::string& out, unsigned unit) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

}  // namespace

std::string collection_name(std::string_view name) {
    std::string trimmed = trim(name);
    if (trimmed.empty()) throw InvalidValue(msg("donnez_un_nom_a_la_collection"));
    return trimmed;
}

std::vector<CollectionRow> collections(const Catalogue& catalogue, std::optional<std::string_view> library) {
    return catalogue.connect([&](db::Connection& c) {
        // The LEFT JOIN keeps collections that have no library row and reports them as
        // unclassified.
        std::string sql =
            "SELECT collections.id, collections.name, COALESCE(collection_libraries.library, 'unclassified') "
            "FROM collections LEFT JOIN collection_libraries "
            "ON collection_libraries.collection_id = collections.id";
        db::Params args;
        if (library) {
            // With no collection given, collection_scope returns only the library condition.
            Predicate p = collection_scope(std::nullopt, *library);
            sql += " WHERE " + p.sql;
            args = p.args;
        }
        // Ordering by the folded name with the id as tie-break keeps equal names in a stable
        // order.
        sql += " ORDER BY fold(collections.name), collections.id";
        auto s = c.prepare(sql);
        s.bind(args);
        std::vector<CollectionRow> rows;
        while (s.step()) rows.push_back({s.integer(0), s.text(1), s.text(2)});
        return rows;
    });
}

void assign_library(db::Connection& c, std::int64_t collection, std::string_view library) {
    require_library(library);
    // Unclassified is stored as the absence of a row rather than as a row naming it.
    if (library == UNCLASSIFIED) {
        c.execute("DELETE FROM collection_libraries WHERE collection_id = ?", {collection});
    } else {
        c.execute(
            "INSERT INTO collection_libraries (collection_id, library) VALUES (?, ?) "
            "ON CONFLICT (collection_id) DO UPDATE SET library = excluded.library",
            {collection, library});
    }
}

std::int64_t create_collection(const Catalogue& catalogue, std::string_view name, std::string_view library) {
    // The name is checked before the lock is taken, so an empty name never waits for or blocks a
    // writer.
    std::string valid = collection_name(name);
    return catalogue.mutation([&] {
        return catalogue.connect([&](db::Connection& c) {
            std::int64_t id = next_id(c, "collections");
            c.execute("INSERT INTO collections (id, name) VALUES (?, ?)", {id, valid});
            // An unknown library throws here after the insert; connect then rolls back, so no
            // collection is left behind.
            assign_library(c, id, library);
            return id;
        });
    });
}

void move_collection(const Catalogue& catalogue, std::int64_t collection, std::string_view library) {
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            // assign_library does not notice a missing collection (for unclassified it only
            // deletes nothing), so existence is checked first to refuse it with the right message.
            if (!c.query_integer("SELECT 1 FROM collections WHERE id = ?", {collection})) collection_gone();
            assign_library(c, collection, library);
        });
    });
}

void rename_collection(const Catalogue& catalogue, std::int64_t collection, std::string_view name) {
    std::string valid = collection_name(name);
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            // execute returns the number of changed rows; zero means no collection has that id.
            if (c.execute("UPDATE collections SET name = ? WHERE id = ?", {valid, collection}) == 0) collection_gone();
        });
    });
}

void delete_collection(const Catalogue& catalogue, std::int64_t collection) {
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            // Deletes the entries of the collection's roots first, then the roots, then the
            // collection itself, all in one transaction.
            c.execute("DELETE FROM entries WHERE root_id IN (SELECT id FROM roots WHERE collection_id = ?)",
                      {collection});
            c.execute("DELETE FROM roots WHERE collection_id = ?", {collection});
            // If the collection does not exist, the throw rolls back the two deletions above as
            // well.
            if (c.execute("DELETE FROM collections WHERE id = ?", {collection}) == 0) collection_gone();
        });
    });
}

Predicate collection_scope(std::optional<std::int64_t> collection, std::optional<std::string_view> library) {
    if (!library) {
        // "0" is a condition that is never true, so no scope at all matches nothing.
        if (!collection) return {"0", {}};
        return {"collections.id = ?", {*collection}};
    }
    // When a library is given, the collection argument is ignored.
    if (*library == UNCLASSIFIED) return {"collection_libraries.collection_id IS NULL", {}};
    return {"collection_libraries.library = ?", {*library}};
}

std::vector<std::string> extensions(const Catalogue& catalogue, std::optional<std::int64_t> collection,
                                    std::optional<std::string_view> library) {
    Predicate scope = collection_scope(collection, library);
    return catalogue.connect([&](db::Connection& c) {
        // The tables are joined under the names that collection_scope refers to; only file entries
        // are listed, each extension once, in SQL order.
        auto s = c.prepare(
            "SELECT DISTINCT entries.extension FROM entries "
            "JOIN roots ON roots.id = entries.root_id "
            "JOIN collections ON collections.id = roots.collection_id "
            "LEFT JOIN collection_libraries ON collection_libraries.collection_id = collections.id "
            "WHERE entries.kind = 'file' AND " +
            scope.sql + " ORDER BY entries.extension");
        s.bind(scope.args);
        std::vector<std::string> out;
        while (s.step()) out.push_back(s.text(0));
        return out;
    });
}

FilterTarget filter_target(std::optional<std::int64_t> collection, std::optional<std::string_view> library) {
    // A library takes precedence over a collection; with neither, the call is refused as a missing
    // collection.
    if (library) return {"library_extension_filters", "library", db::Param(*library)};
    if (!collection) throw InvalidValue(msg("cette_collection_nexiste_plus"));
    return {"extension_filters", "collection_id", db::Param(*collection)};
}

std::string extension_filter_json(const ExtensionSet& extensions) {
    std::string out = "[";
    bool first = true;
    for (const std::string& ext : extensions) {  // std::set of UTF-8 orders by code point
        if (!first) out += ", ";
        first = false;
        out += '"';
        for (std::size_t i = 0; i < ext.size();) {
            char32_t cp = next_code_point(ext, i);
            switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
                    append_u_escape(out, static_cast<unsigned>(cp));
                } else if (cp >= 0x10000) {
                    // Above the first plane, a surrogate pair: U+1F600 gives v = 0xF600, high
                    // 0xD800 + 0x3D = 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
                    char32_t v = cp - 0x10000;
                    append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
                    append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
                } else {
                    // Printable ASCII is copied unchanged.
                    out += static_cast<char>(cp);
                }
            }
        }
        out += '"';
    }
    return out + "]";
}

namespace {

// Reads the stored extension filter: exactly a JSON array of strings, with any JSON white space.
// Written by hand because a JSON text may hold a lone surrogate escape ("\ud800"), which JSON
// allows and the writer produces for such bytes in a name; it is read back as the same three
// bytes, so a filter round-trips whatever the names.
class FilterReader {
public:
    explicit FilterReader(std::string_view text) : s_(text) {}

    // Accepts an empty array as an empty set, which differs from no filter at all. Duplicate
    // strings merge in the set, and a trailing comma fails because string() then needs a quote.
    std::optional<ExtensionSet> read() {
        ExtensionSet out;
        skip_space();
        if (!take('[')) return std::nullopt;
        skip_space();
        if (take(']')) return finish(out);
        for (;;) {
            std::optional<std::string> item = string();
            if (!item) return std::nullopt;
            out.insert(std::move(*item));
            skip_space();
            if (take(']')) return finish(out);
            if (!take(',')) return std::nullopt;
            skip_space();
        }
    }

private:
    // Anything after the closing bracket other than white space makes the whole text unreadable.
    std::optional<ExtensionSet> finish(ExtensionSet& out) {
        skip_space();
        if (i_ != s_.size()) return std::nullopt;
        return std::move(out);
    }
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::optional<unsigned> hex4() {
        // An escape cut short by the end of the text fails; digits of either case are accepted.
        if (i_ + 4 > s_.size()) return std::nullopt;
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        return value;
    }
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (i_ < s_.size()) {
            // Bytes other than quote, backslash and controls are copied raw, so UTF-8 in the
            // stored text passes through unchanged.
            auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return out;
            // JSON requires control characters to be escaped inside a string.
            if (c < 0x20) return std::nullopt;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return std::nullopt;
            char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::optional<unsigned> unit = hex4();
                if (!unit) return std::nullopt;
                char32_t cp = *unit;
                // A high surrogate followed by a low one is one character; alone, each stays itself.
                if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
                    std::size_t back = i_;
                    i_ += 2;
                    std::optional<unsigned> low = hex4();
                    if (low && *low >= 0xDC00 && *low < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    else
                        i_ = back;
                }
                // A lone surrogate is encoded as three bytes, the same bytes that next_code_point
                // decoded it from.
                append_utf8(out, cp);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // Reaching the end of the text without a closing quote makes the string invalid.
        return std::nullopt;
    }
    // Encodes without range checks, so surrogate values get the three-byte form like any other
    // value below 0x10000.
    static void append_utf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

ExtensionSet parse_extension_filter(std::string_view json) {
    std::optional<ExtensionSet> read = FilterReader(json).read();
    // Any text that is not a plain array of strings is refused, with no partial result.
    if (!read) throw InvalidValue(msg("filtre_dextensions_illisible"));
    return std::move(*read);
}

std::optional<ExtensionSet> extension_filter(const Catalogue& catalogue, std::optional<std::int64_t> collection,
                                             std::optional<std::string_view> library) {
    // filter_target throws before any connection is opened when neither a library nor a collection
    // is given.
    FilterTarget target = filter_target(collection, library);
    auto stored = catalogue.connect([&](db::Connection& c) {
        // The table and column names come only from filter_target's fixed strings; only the key is
        // bound as a value.
        return c.query_text("SELECT extensions FROM " + target.table + " WHERE " + target.column + " = ?",
                            {target.key});
    });
    // No row means no filter, which differs from a stored empty array; a stored text that cannot
    // be read throws.
    if (!stored) return std::nullopt;
    return parse_extension_filter(*stored);
}

void set_extension_filter(const Catalogue& catalogue, std::optional<std::int64_t> collection,
                          const std::optional<ExtensionSet>& extensions, std::optional<std::string_view> library) {
    FilterTarget target = filter_target(collection, library);
    catalogue.connect([&](db::Connection& c) {
        // An absent set removes the row, so the scope goes back to having no filter.
        if (!extensions) {
            c.execute("DELETE FROM " + target.table + " WHERE " + target.column + " = ?", {target.key});
            return;
        }
        c.execute("INSERT INTO " + target.table + " (" + target.column + ", extensions) VALUES (?, ?) ON CONFLICT (" +
                      target.column + ") DO UPDATE SET extensions = excluded.extensions",
                  {target.key, extension_filter_json(*extensions)});
    });
}

std::vector<Predicate> file_filters(const ExtensionCriterion& extension, const std::optional<FolderScope>& scope,
                                    std::string_view relative_column) {
    std::vector<Predicate> out;
    // A single extension gives an equality test, a list gives an IN test, and any other
    // alternative adds no extension condition.
    if (auto one = std::get_if<std::string>(&extension)) {
        out.push_back({"entries.extension = ?", {*one}});
    } else if (auto many = std::get_if<std::vector<std::string>>(&extension)) {
        // An empty list matches nothing, so the never-true condition is returned alone and the
        // folder scope is not added.
        if (many->empty()) return {{"0", {}}};
        std::string marks;
        db::Params args;
        for (const auto& e : *many) {
            // {"pdf", "epub"} gives "entries.extension IN (?, ?)" with the two values bound in the
            // same order.
            marks += marks.empty() ? "?" : ", ?";
            args.emplace_back(e);
        }
        out.push_back({"entries.extension IN (" + marks + ")", std::move(args)});
    }
    if (scope) {
        // The scope is the pair (root id, folder path relative to that root); an empty folder path
        // means the whole root.
        out.push_back({"entries.root_id = ?", {scope->first}});
        if (!scope->second.empty()) {
            // Exact, case-sensitive prefix: only entries strictly inside the folder pass.
            std::string prefix = scope->second + "\\";
            std::string column(relative_column);
            // The prefix is bound twice, once for length() and once for the comparison. For folder
            // "Docs" the prefix is "Docs\", so "Docs\a.txt" passes but "Docs" itself and "Docsx\b"
            // do not.
            out.push_back({"substr(" + column + ", 1, length(?)) = ?", {prefix, prefix}});
        }
    }
    return out;
}

ViewPreferences view_preferences(const Catalogue& catalogue) {
    return catalogue.connect([](db::Connection& c) {
        ViewPreferences p;
        auto s = c.prepare("SELECT name, value FROM ui_preferences WHERE name IN ('results_view', 'details_visible')");
        while (s.step()) {
            std::string name = s.text(0), value = s.text(1);
            if (name == "results_view") {
                // Any results_view value other than "mosaic" leaves the mode at its default.
                if (value == "mosaic") p.mode = "mosaic";
                // Details only ever get switched on here, so either row can turn them on whatever
                // the other row says.
                if (value == "detail") p.details = true;
            } else if (value == "1") {
                p.details = true;
            }
        }
        return p;
    });
}

void save_results_view(const Catalogue& catalogue, std::string_view mode, std::optional<bool> details) {
    catalogue.connect([&](db::Connection& c) {
        put_preference(c, "results_view", mode);
        // The details row is written only when a value is given; otherwise its stored value is
        // kept.
        if (details) put_preference(c, "details_visible", *details ? "1" : "0");
    });
}

std::string ui_language(const Catalogue& catalogue) {
    // A stored choice wins over the system languages.
    if (auto stored = read_preference(catalogue, "language")) return *stored;
    // Before the user picks one: the system's language when the program speaks it.
    for (const std::string& code : system_languages())
        for (const auto& language : LANGUAGES)
            if (code == language.code) return code;
    // When no system language matches a code in LANGUAGES.
    return "fr";
}

void save_ui_language(const Catalogue& catalogue, std::string_view code) {
    catalogue.connect([&](db::Connection& c) { put_preference(c, "language", code); });
}

namespace {
const char* folder_preference(FolderUse use) {
    return use == FolderUse::backups ? "last_backup_folder" : "last_source_folder";
}
}  // namespace

std::optional<std::string> last_folder(const Catalogue& catalogue, FolderUse use) {
    std::optional<std::string> stored = read_preference(catalogue, folder_preference(use));
    // A stored empty string counts as no folder.
    if (stored && stored->empty()) return std::nullopt;
    return stored;
}

void save_last_folder(const Catalogue& catalogue, FolderUse use, std::string_view folder) {
    catalogue.connect([&](db::Connection& c) { put_preference(c, folder_preference(use), folder); });
}

std::int64_t parse_offset(std::string_view text) {
    // Examples: " -12 " gives -12, "1e3" and "-" give 0, and "99999999999999999999" gives the
    // largest int64.
    std::string t = trim(text);
    std::string_view v = t;
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    (void)end;
    // A number beyond range is as far as it can go; the window clamps it anyway.
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A clamped negative gives minus the largest value, never the smallest int64.
    if (ec == std::errc::result_out_of_range || value > max) value = max;
    auto magnitude = static_cast<std::int64_t>(value);
    return negative ? -magnitude : magnitude;
}

std::int64_t text_offset(const Catalogue& catalogue) {
    auto stored = read_preference(catalogue, "text_offset");
    // With no stored value the offset is 0.
    return stored ? parse_offset(*stored) : 0;
}

void save_text_offset(const Catalogue& catalogue, std::int64_t offset) {
    // Stored as decimal text, which parse_offset reads back unchanged.
    catalogue.connect([&](db::Connection& c) { put_preference(c, "text_offset", std::to_string(offset)); });
}

// An absent row compares unequal to "1", so groups are off until they are saved as on.
bool groups_enabled(const Catalogue& catalogue) { return read_preference(catalogue, "grouped_books") == "1"; }

void save_groups_enabled(const Catalogue& catalogue, bool enabled) {
    // The only preference save here that takes the write lock, so it fails at once while another
    // write holds it.
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) { put_preference(c, "grouped_books", enabled ? "1" : "0"); });
    });
}

std::map<std::string, std::int64_t> column_widths(const Catalogue& catalogue) {
    return catalogue.connect([](db::Connection& c) {
        std::map<std::string, std::int64_t> out;
        auto s = c.prepare("SELECT column_name, width FROM column_widths");
        while (s.step()) out[s.text(0)] = s.integer(1);
        return out;
    });
}

void save_column_widths(const Catalogue& catalogue, const std::map<std::string, std::int64_t>& widths) {
    catalogue.connect([&](db::Connection& c) {
        auto s = c.prepare(
            "INSERT INTO column_widths (column_name, width) VALUES (?, ?) "
            "ON CONFLICT (column_name) DO UPDATE SET width = excluded.width");
        for (const auto& [name, width] : widths) {
            s.bind({name, width});
            s.run();
        }
    });
}

}  // namespace ombrelis
