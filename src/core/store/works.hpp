#pragma once
// Works join several files of the books library that are one book (editions in several formats,
// copies at several places). Membership is by location: a file belongs to at most one work, and
// stays a member while missing or after its root is removed. A work left without members is
// deleted by the operation that removed its last one.
//
// Merging is optimistic: the window previews the works involved (`preview_work`), the user
// confirms, and `combine_work` repeats the preview under the write lock and refuses when anything
// in it changed. Any thread may call these; each opens its own connection; writes take the write
// lock and work in one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/classification.hpp"
#include "core/store/rows.hpp"
#include "core/store/search.hpp"

namespace ombrelis {

struct WorkRow {
    std::int64_t id = 0;
    std::string title;
    std::int64_t members = 0;
    friend bool operator==(const WorkRow&, const WorkRow&) = default;
};

// One work involved in a grouping: (work id, title, number of members).
struct WorkScopeItem {
    std::int64_t work_id = 0;
    std::string title;
    std::int64_t members = 0;
    friend bool operator==(const WorkScopeItem&, const WorkScopeItem&) = default;
};
// The works involved in a grouping, in ascending id.
using WorkScope = std::vector<WorkScopeItem>;

// Every work with members, ordered by folded title, then id.
std::vector<WorkRow> works(const Catalogue& catalogue);

// The work the location belongs to, if any.
std::optional<std::int64_t> work_at(const Catalogue& catalogue, const FileLocation& location);

// Book files of the books library whose title and author normalise like the row's, one row per
// location, the row's own file included; nothing when the row's title or author is empty or when
// the candidates are all of one format.
std::vector<ResultRow> suggested_editions(const Catalogue& catalogue, const ResultRow& row);

// The given works plus the work of each location that belongs to one, in the caller's
// transaction. InvalidValue("un_ouvrage_a_change_dans_une_autre_fenetre") for a work that is gone.
WorkScope work_scope(db::Connection& connection, const std::vector<FileLocation>& locations,
                     const std::vector<std::int64_t>& work_ids);
// work_scope read consistently on its own connection.
WorkScope preview_work(const Catalogue& catalogue, const std::vector<FileLocation>& locations,
                       const std::vector<std::int64_t>& work_ids);

// Groups the files and works of a confirmed preview into the target (given, else the preview's
// first work, else a new work titled `title`); returns the target's id. Refuses with InvalidValue:
// "le_regroupement_a_change_dans_une_autre_fenetre" (the works changed since the preview),
// "un_ouvrage_a_change_dans_une_autre_fenetre", "un_fichier_ne_figure_plus_dans_la_bibliotheque"
// (a location is no longer a file of the books library), "choisissez_au_moins_deux_fichiers" (a
// new work of fewer than two files).
std::int64_t combine_work(const Catalogue& catalogue, std::string_view title, const std::vector<FileLocation>& locations,
                          const std::vector<std::int64_t>& work_ids, std::optional<std::int64_t> target,
                          const WorkScope& preview);

// Takes the location out of the work; deletes the work when no member is left.
void remove_work_member(const Catalogue& catalogue, std::int64_t work_id, const FileLocation& location);

// Every tag of the books library in name_key order, with count 1 when the work carries it.
std::vector<TagCount> work_classification(const Catalogue& catalogue, std::int64_t work_id);

// Applies tag changes and new tag names to a work. InvalidValue
// ("cet_ouvrage_a_change_dans_une_autre_fenetre", "un_tag_a_change_dans_une_autre_fenetre_rouvrez",
// "ce_nom_de_tag_existe_deja_dans_cette"); nothing is written when refused.
void classify_work(const Catalogue& catalogue, std::int64_t work_id, const TagChanges& changes,
                   const std::vector<std::string>& new_names);

}  // namespace ombrelis
