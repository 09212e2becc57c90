#pragma once
// Tags and favourites: each library has its own tags and its own favourites, attached to files by
// location, so they follow a file into every root and collection and outlive its removal.
//
// Any thread may call these; each opens its own connection. Writes take the catalogue's write
// lock (failing at once while a synchronisation or another write runs) and work in one
// transaction: a refused call writes nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/rows.hpp"

namespace ombrelis {

struct TagRow {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const TagRow&, const TagRow&) = default;
};

// A tag with the number of subjects (files of a selection, or the one work) that carry it.
struct TagCount {
    std::int64_t id = 0;
    std::string name;
    std::int64_t count = 0;
    friend bool operator==(const TagCount&, const TagCount&) = default;
};

// Distinct locations, as the window selected them.
using Selection = std::vector<FileLocation>;
// Tag id -> true to put the tag on every subject, false to take it off; absent tags are left alone.
using TagChanges = std::map<std::int64_t, bool>;

struct ClassificationCounts {
    std::vector<TagCount> tags;  // every tag of the library, in name_key order
    std::int64_t favorites = 0;  // locations of the selection that are favourites
};

// The library's tags in name_key order.
std::vector<TagRow> tags(const Catalogue& catalogue, std::string_view library);

// (trimmed name, its case-folded key); InvalidValue("donnez_un_nom_au_tag") when nothing is left.
std::pair<std::string, std::string> tag_name(std::string_view name);

// Creates a tag (returns its id) or, given a tag id, renames that tag of the library (nothing
// happens when it is gone). InvalidValue("ce_nom_de_tag_existe_deja_dans_cette") when another tag of
// the library has the same key. Runs in the caller's transaction.
std::optional<std::int64_t> write_tag(db::Connection& connection, std::string_view library, std::string_view name,
                                      std::optional<std::int64_t> tag_id = std::nullopt);
// write_tag under the write lock, in its own transaction.
std::optional<std::int64_t> change_tag(const Catalogue& catalogue, std::string_view library, std::string_view name,
                                       std::optional<std::int64_t> tag_id = std::nullopt);
// Deletes the tag of that library with its file and work assignments; another id deletes nothing.
void delete_tag(const Catalogue& catalogue, std::string_view library, std::int64_t tag_id);

// How many locations of the selection carry each tag of the library, and how many are
// favourites; read in one transaction so the counts agree with each other.
ClassificationCounts classification(const Catalogue& catalogue, std::string_view library, const Selection& selection);

// Applies the changes and creates the new names (each put on the selection). Refuses with
// InvalidValue("un_tag_a_change_dans_une_autre_fenetre_rouvrez") when a tag of the changes is no
// longer a tag of the library.
void classify(const Catalogue& catalogue, std::string_view library, const Selection& selection,
              const TagChanges& changes, const std::vector<std::string>& new_names);

// Marks (or unmarks) every location of the selection as a favourite of the library.
void set_favorites(const Catalogue& catalogue, std::string_view library, const Selection& selection, bool favorite);

// The ids of the library's tags (inside the caller's transaction); refuses changes naming another.
void check_tag_changes(db::Connection& connection, std::string_view library, const TagChanges& changes);
// Creates the new names in order and adds them to the changes as true (inside the caller's
// transaction).
void add_new_tags(db::Connection& connection, std::string_view library, const std::vector<std::string>& new_names,
                  TagChanges& changes);

}  // namespace ombrelis
