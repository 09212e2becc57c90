/*
 * Reads and changes works, the groupings of book-library files kept in the catalogue's tables
 * works, work_members and work_tags. Reads run on a connection from catalogue.connect, and writes
 * run inside catalogue.mutation around their own connect. work_scope is the shared step:
 * preview_work runs it in one read transaction, and combine_work runs it again under
 * begin_immediate and refuses when the result differs, so combine_work must be given the scope
 * that preview_work returned. Tag checks and new tags go through check_tag_changes and
 * add_new_tags, always in the books library.
 */
#include "core/store/works.hpp"

#include <set>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"

namespace ombrelis {

namespace {

constexpr const char* BOOKS = "books";

// Raised when a work id taken from a scope or given as the target has no row in works any more.
[[noreturn]] void work_gone() { throw InvalidValue(msg("un_ouvrage_a_change_dans_une_autre_fenetre")); }

}  // namespace

std::vector<WorkRow> works(const Catalogue& catalogue) {
    // The inner join leaves out works without members, and count(*) counts each work's member
    // rows; id breaks ties between titles that fold alike.
    return catalogue.connect([](db::Connection& c) {
        auto s = c.prepare(
            "SELECT works.id, works.title, count(*) FROM works JOIN work_members ON work_members.work_id = works.id "
            "GROUP BY works.id ORDER BY fold(works.title), works.id");
        std::vector<WorkRow> out;
        while (s.step()) out.push_back({s.integer(0), s.text(1), s.integer(2)});
        return out;
    });
}

std::optional<std::int64_t> work_at(const Catalogue& catalogue, const FileLocation& location) {
    return catalogue.connect([&](db::Connection& c) {
        return c.query_integer("SELECT work_id FROM work_members WHERE volume = ? AND volume_path = ?",
                               {location.first, location.second});
    });
}

std::vector<ResultRow> suggested_editions(const Catalogue& catalogue, const ResultRow& row) {
    std::string title = normalized(row.title), author = normalized(row.author);
    // Without both a normalised title and author there is nothing to match on, so no search is
    // run.
    if (title.empty() || author.empty()) return {};
    SearchArgs args;
    args.library = BOOKS;
    args.extension = std::vector<std::string>(BOOK_EXTENSIONS.begin(), BOOK_EXTENSIONS.end());
    args.limit = -1;
    args.metadata = std::make_pair(title, author);
    auto candidates = search(catalogue, args);
    std::set<std::string> formats;
    for (const auto& c : candidates) formats.insert(c.extension);
    // For example, an epub and a pdf of one book give two formats and every candidate is returned,
    // while two epub copies at different places give one format and nothing.
    if (formats.size() < 2) return {};  // copies of one format are not editions
    return candidates;
}

WorkScope work_scope(db::Connection& c, const std::vector<FileLocation>& locations,
                     const std::vector<std::int64_t>& work_ids) {
    // The set drops duplicates and sorts ids in ascending order, so two reads of the same state
    // compare equal whatever order the caller gave; for example, work_ids {7} and locations in
    // works 3 and 7 give {3, 7}.
    std::set<std::int64_t> ids(work_ids.begin(), work_ids.end());
    auto member = c.prepare("SELECT work_id FROM work_members WHERE volume = ? AND volume_path = ?");
    for (const auto& [volume, path] : locations) {
        member.bind({volume, path});
        // A location that belongs to no work adds nothing, and a single step is enough because the
        // query returns at most one row.
        if (member.step()) ids.insert(member.integer(0));
    }
    WorkScope scope;
    auto work = c.prepare(
        "SELECT works.title, (SELECT count(*) FROM work_members WHERE work_members.work_id = works.id) "
        "FROM works WHERE works.id = ?");
    for (std::int64_t id : ids) {
        work.bind({id});
        // An id gathered above whose works row is gone, for example one deleted in another window,
        // ends the whole scope.
        if (!work.step()) work_gone();
        scope.push_back({id, work.text(0), work.integer(1)});
    }
    return scope;
}

WorkScope preview_work(const Catalogue& catalogue, const std::vector<FileLocation>& locations,
                       const std::vector<std::int64_t>& work_ids) {
    return catalogue.connect([&](db::Connection& c) {
        // Membership and member counts are read from one snapshot, so they agree with each other.
        c.begin();  // one consistent read
        return work_scope(c, locations, work_ids);
    });
}

std::int64_t combine_work(const Catalogue& catalogue, std::string_view title, const std::vector<FileLocation>& locations,
                          const std::vector<std::int64_t>& work_ids, std::optional<std::int64_t> target,
                          const WorkScope& preview) {
    return catalogue.mutation([&] {
        return catalogue.connect([&](db::Connection& c) {
            // The write lock is taken before re-reading, so nothing can change between this
            // comparison and the writes that follow it.
            c.begin_immediate();
            // The defaulted equality compares ids, titles and member counts, so a rename or a
            // changed membership also refuses.
            if (work_scope(c, locations, work_ids) != preview)
                throw InvalidValue(msg("le_regroupement_a_change_dans_une_autre_fenetre"));
            auto in_books = c.prepare(
                "SELECT 1 FROM entries JOIN roots ON roots.id = entries.root_id "
                "JOIN collection_libraries ON collection_libraries.collection_id = roots.collection_id "
                "WHERE roots.volume = ? AND entries.volume_path = ? AND entries.kind = 'file' "
                "AND collection_libraries.library = 'books' LIMIT 1");
            // Each location must still be a file entry under a root whose collection belongs to
            // the books library.
            for (const auto& [volume, path] : locations) {
                in_books.bind({volume, path});
                if (!in_books.step()) throw InvalidValue(msg("un_fichier_ne_figure_plus_dans_la_bibliotheque"));
            }
            std::int64_t into = 0;
            if (target) {
                into = *target;
                if (!c.query_integer("SELECT 1 FROM works WHERE id = ?", {into})) work_gone();
            } else if (!preview.empty()) {
                into = preview.front().work_id;
            } else {
                // Only a newly created work needs two files; adding one file to an existing work
                // is allowed.
                if (locations.size() < 2) throw InvalidValue(msg("choisissez_au_moins_deux_fichiers"));
                c.execute("INSERT INTO works (title) VALUES (?)", {title});
                into = c.last_insert_rowid();
            }
            // Tags are copied before members move and before the work is deleted, and OR IGNORE
            // skips tags the target already has.
            for (const auto& item : preview) {
                if (item.work_id == into) continue;
                c.execute("INSERT OR IGNORE INTO work_tags (work_id, tag_id) SELECT ?, tag_id FROM work_tags WHERE work_id = ?",
                          {into, item.work_id});
                c.execute("UPDATE work_members SET work_id = ? WHERE work_id = ?", {into, item.work_id});
                c.execute("DELETE FROM works WHERE id = ?", {item.work_id});
            }
            // Every location's work was in the preview and has been merged into `into`, so the
            // rows ignored here are the locations already in it.
            auto add = c.prepare("INSERT OR IGNORE INTO work_members (volume, volume_path, work_id) VALUES (?, ?, ?)");
            for (const auto& [volume, path] : locations) {
                add.bind({volume, path, into});
                add.run();
            }
            return into;
        });
    });
}

void remove_work_member(const Catalogue& catalogue, std::int64_t work_id, const FileLocation& location) {
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            c.execute("DELETE FROM work_members WHERE work_id = ? AND volume = ? AND volume_path = ?",
                      {work_id, location.first, location.second});
            // The work goes only when that removal left it empty; both statements run in the same
            // mutation.
            c.execute("DELETE FROM works WHERE id = ? AND NOT EXISTS (SELECT 1 FROM work_members WHERE work_id = ?)",
                      {work_id, work_id});
        });
    });
}

std::vector<TagCount> work_classification(const Catalogue& catalogue, std::int64_t work_id) {
    return catalogue.connect([&](db::Connection& c) {
        auto s = c.prepare(
            "SELECT tags.id, tags.name, EXISTS (SELECT 1 FROM work_tags WHERE work_tags.work_id = ? "
            "AND work_tags.tag_id = tags.id) FROM tags WHERE tags.library = 'books' ORDER BY tags.name_key, tags.id");
        s.bind({work_id});
        std::vector<TagCount> out;
        while (s.step()) out.push_back({s.integer(0), s.text(1), s.integer(2)});
        return out;
    });
}

void classify_work(const Catalogue& catalogue, std::int64_t work_id, const TagChanges& changes,
                   const std::vector<std::string>& new_names) {
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            // Checks run before any write, so a refusal here or in check_tag_changes leaves the
            // work's tags as they were.
            if (!c.query_integer("SELECT 1 FROM works WHERE id = ?", {work_id}))
                throw InvalidValue(msg("cet_ouvrage_a_change_dans_une_autre_fenetre"));
            check_tag_changes(c, BOOKS, changes);
            TagChanges all = changes;
            add_new_tags(c, BOOKS, new_names, all);
            // add_new_tags puts the created tags into `all`; a true flag adds the tag to the work
            // and a false one removes it.
            for (const auto& [tag, flag] : all)
                c.execute(flag ? "INSERT OR IGNORE INTO work_tags (work_id, tag_id) VALUES (?, ?)"
                               : "DELETE FROM work_tags WHERE work_id = ? AND tag_id = ?",
                          {work_id, tag});
        });
    });
}

}  // namespace ombrelis
