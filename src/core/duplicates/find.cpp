// The candidates of the current view and the whole check under the catalogue's write lock.
#include "core/duplicates/duplicates.hpp"
#include "core/text.hpp"

#include "core/windows/volumes.hpp"

namespace ombrelis {

// The query is built from predicates joined by AND, and each predicate's arguments are appended in
// that same order so that they line up with its placeholders.
std::vector<CandidateRow> duplicate_candidates(const Catalogue& catalogue, const DuplicateView& view) {
    Predicate scope = collection_scope(view.collection, view.library);
    std::vector<Predicate> where{scope, {"entries.kind = 'file'", {}}};
    for (auto& filter : file_filters(view.extension, view.scope)) where.push_back(std::move(filter));
    if (view.shelf) {
        // The classification filter is keyed by the library, so a shelf cannot be resolved without
        // one.
        if (!view.library) throw InvalidValue(std::string("a shelf belongs to a library"));
        where.push_back(classification_filter(*view.library, *view.shelf, "roots.volume", "entries.volume_path"));
    }
    if (view.locations) {
        // An empty change shelf matches no file, so the function returns before opening a
        // connection.
        if (view.locations->empty()) return {};
        where.push_back({"entries.state <> 'missing' AND in_change_shelf(roots.volume, entries.volume_path)", {}});
    }
    std::string sql =
        "SELECT entries.name, entries.relative, entries.volume_path, roots.volume, roots.relative, roots.path, "
        "collections.name FROM entries "
        "JOIN roots ON roots.id = entries.root_id "
        "JOIN collections ON collections.id = roots.collection_id "
        "LEFT JOIN collection_libraries ON collection_libraries.collection_id = collections.id WHERE ";
    db::Params args;
    for (std::size_t i = 0; i < where.size(); ++i) {
        // Each predicate is wrapped in parentheses so that an OR inside one cannot reach across
        // the AND: "a OR b" and "c" give "(a OR b) AND (c)".
        sql += (i ? " AND (" : "(") + where[i].sql + ")";
        for (auto& arg : where[i].args) args.push_back(arg);
    }
    // Files that can be reached first, so that an alias that can be read represents its file.
    sql += " ORDER BY CASE WHEN roots.state IN ('available', 'partial') AND entries.state = 'available' THEN 0 "
           "ELSE 1 END, roots.id";
    return catalogue.connect([&](db::Connection& c) {
        // The statement calls in_change_shelf, so that function must be registered on this
        // connection before prepare.
        if (view.locations) register_change_shelf(c, *view.locations);
        db::Statement rows = c.prepare(sql);
        rows.bind(args);
        std::vector<CandidateRow> out;
        while (rows.step()) {
            CandidateRow row;
            row.name = rows.text(0);
            row.relative = rows.text(1);
            row.volume_path = rows.text(2);
            row.volume = rows.text(3);
            row.root_relative = rows.text(4);
            row.root_path = rows.text(5);
            row.collection_name = rows.text(6);
            row.full_path = full_path(row.root_path, row.relative);
            out.push_back(std::move(row));
        }
        return out;
    });
}

std::string full_path(std::string_view root_path, std::string_view relative) {
    std::string root(root_path);
    while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    return root + char(std::filesystem::path::preferred_separator) + path_utf8(native_relative(relative));
}

Result find_duplicates(const Catalogue& catalogue, const DuplicateView& view, const CancelFlag& cancel,
                       DuplicateProgress progress, const Platform& platform) {
    // The lock is taken before the query, so the rows read are the ones that stay unchanged during
    // the check. The local releases it when run returns or throws.
    ByteLock lock = catalogue.write_lock();
    DuplicateCheck check(cancel, std::move(progress), platform);
    // A cancel set before the call stops the run here, before the database is queried.
    check.check();
    return check.run(duplicate_candidates(catalogue, view));
}

Result find_duplicates(const Catalogue& catalogue, const DuplicateView& view, const CancelFlag& cancel,
                       DuplicateProgress progress) {
    // This overload uses the running system as the platform.
    return find_duplicates(catalogue, view, cancel, std::move(progress), system_platform());
}

}  // namespace ombrelis
