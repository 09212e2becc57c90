#pragma once
// Source roots: the folders of a collection, stored by volume identity, with a state and a
// revision that every scan or relocation advances. Any thread may call these; each opens its
// own connection. Writes take the catalogue's write lock and fail at once while it is held.
//
// Revision: 0 when added, then negative and strictly decreasing. The parity of a negative
// revision records whether the root has a baseline (odd: its entries were once a complete
// inventory). Updates are made only where the revision is still the one the caller read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/rows.hpp"
#include "core/windows/platform.hpp"

namespace ombrelis {

// Every root of the collection, ordered by id.
std::vector<RootRow> roots(const Catalogue& catalogue, std::int64_t collection);

// Locates the folder and adds it to the collection in state "new", revision 0; returns its id.
// Fails with SourceProblem (locating), InvalidValue("ce_dossier_contient_les_donnees_de_lapplication")
// when the folder holds the catalogue, DatabaseError for a folder already in the collection
// (uniqueness) or a collection deleted meanwhile (foreign key).
std::int64_t add_root(const Catalogue& catalogue, std::int64_t collection, const std::filesystem::path& folder,
                      const Platform& platform = system_platform());

// Moves a root (the row as read earlier) to the folder, which must be the same folder of the same
// volume; state "new", revision advanced keeping the baseline mark. Fails with SourceProblem,
// or InvalidValue("la_source_a_change_dans_une_autre_instance") when the row changed meanwhile.
void relocate(const Catalogue& catalogue, const RootRow& root, const std::filesystem::path& folder,
              const Platform& platform = system_platform());

// Removes a root and its entries, first copying to every nested or enclosing root of the same
// collection and volume the entries it covers. InvalidValue("cette_racine_nexiste_plus") when
// the root is no longer in the collection.
void remove_root(const Catalogue& catalogue, std::int64_t collection, std::int64_t root_id);

// The step of remove_root for one other root, inside the caller's transaction: copies the
// removed root's entries lying strictly inside the other root's folder (whose backslash path
// components are `other_components`), then makes folder entries ("error") for the folders
// leading to them that the other root lacks.
void preserve_covered_entries(db::Connection& connection, const RootRow& removed, const RootRow& other,
                              const std::vector<std::string>& other_components);

struct DirectoryRow {
    std::string relative;
    std::string name;
    std::string state;
};

// The root's folder entries directly under `parent` (empty: the top level), without "missing"
// ones, ordered by folded name, then by name.
std::vector<DirectoryRow> directories(const Catalogue& catalogue, std::int64_t root_id, std::string_view parent);

// Whether the root has a baseline; `has_entries` matters only for revisions 0 and above.
bool has_baseline(const RootRow& root, bool has_entries);

// The revision after `revision`: -1 or below, lower than a negative `revision`, odd exactly when
// `baseline` is set.
std::int64_t next_root_revision(std::int64_t revision, bool baseline);

}  // namespace ombrelis
