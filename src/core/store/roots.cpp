/*
 * Keeps the source roots of a collection in the catalogue: listing them, adding one unless it
 * holds the catalogue's own folder, relocating one behind a revision check, removing one after
 * copying the entries it covers into overlapping roots, and listing a root's folder entries. Every
 * write runs through catalogue.mutation and then an immediate transaction on its own connection.
 * relocate and scans share has_baseline and next_root_revision, which keep the baseline mark in
 * the parity of a negative revision.
 */
#include "core/store/roots.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

// Column indexes follow the SELECT list of collection_roots; both must change together.
RootRow root_row(const db::Statement& s) {
    RootRow row;
    row.id = s.integer(0);
    row.collection_id = s.integer(1);
    row.path = s.text(2);
    row.volume = s.text(3);
    row.relative = s.text(4);
    row.state = s.text(5);
    row.revision = s.integer(6);
    return row;
}

std::vector<RootRow> collection_roots(db::Connection& c, std::int64_t collection) {
    auto s = c.prepare(
        "SELECT id, collection_id, path, volume, relative, state, revision FROM roots WHERE collection_id = ? "
        "ORDER BY id");
    s.bind({collection});
    std::vector<RootRow> rows;
    while (s.step()) rows.push_back(root_row(s));
    return rows;
}

// u8string yields the path as UTF-8 code units; copying them into a std::string stores that UTF-8
// text.
std::string path_text(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Whether the folder `inner` is `outer` or lies inside it, compared as Windows compares paths:
// component by component, letter case ignored.
bool contains_folder(const std::string& outer, const std::string& inner) {
    // An outer folder deeper than the inner one cannot contain it. For example, outer "Books" and
    // inner "books\Sci" give [Books] and [books, Sci]; the single pair folds equal, so it returns
    // true.
    std::vector<std::string> a = stored_components(outer);
    std::vector<std::string> b = stored_components(inner);
    if (a.size() > b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Whether one of the two component lists begins the other.
bool nested(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Unlike contains_folder, this compares components exactly, with letter case. For [x, y] and
    // [x], n is 1 and the lists match, whichever is passed first.
    std::size_t n = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// "a\b\c" gives "a\b"; a name without a backslash gives "", the top level.
std::string parent_of(const std::string& stored) {
    std::size_t cut = stored.rfind('\\');
    return cut == std::string::npos ? std::string() : stored.substr(0, cut);
}

}  // namespace

std::vector<RootRow> roots(const Catalogue& catalogue, std::int64_t collection) {
    return catalogue.connect([&](db::Connection& c) { return collection_roots(c, collection); });
}

std::int64_t add_root(const Catalogue& catalogue, std::int64_t collection, const fs::path& folder,
                      const Platform& platform) {
    Location location = locate(platform, folder);
    std::optional<Location> data;
    try {
        // A catalogue folder that cannot be located skips the check below rather than failing the
        // add.
        data.emplace(locate(platform, fs::absolute(catalogue.filename()).parent_path()));
    } catch (const SourceProblem&) {
        // A catalogue folder without a volume identity cannot lie inside a folder that has one.
    }
    // The folder is refused only when it is on the catalogue's volume and the catalogue's folder
    // equals it or lies inside it.
    if (data && data->volume == location.volume && contains_folder(location.relative, data->relative))
        throw InvalidValue(msg("ce_dossier_contient_les_donnees_de_lapplication"));
    return catalogue.mutation([&] {
        return catalogue.connect([&](db::Connection& c) {
            c.begin_immediate();
            // The id is taken inside the immediate transaction, so another writer cannot claim the
            // same id before the insert.
            std::int64_t id = next_id(c, "roots");
            c.execute("INSERT INTO roots (id, collection_id, path, volume, relative) VALUES (?, ?, ?, ?, ?)",
                      {id, collection, path_text(location.path), location.volume, location.relative});
            return id;
        });
    });
}

void relocate(const Catalogue& catalogue, const RootRow& root, const fs::path& folder, const Platform& platform) {
    // Any mismatch of volume or folder fails here, before the write lock is taken.
    Location location = verify(platform, folder, root.volume, root.relative);
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            // It reads before it writes: a deferred transaction could not wait for another
            // connection's write and would fail at once with "database is locked".
            c.begin_immediate();
            bool has_entries = false;
            // Entries are only looked up for revision 0 and above, because has_baseline ignores
            // them for negative revisions.
            if (root.revision >= 0)
                has_entries = c.query_integer("SELECT 1 FROM entries WHERE root_id = ? LIMIT 1", {root.id}).has_value();
            std::int64_t revision = next_root_revision(root.revision, has_baseline(root, has_entries));
            // Matching on the revision read earlier makes the update fail when another instance
            // has rescanned, moved or removed the root.
            int changed = c.execute("UPDATE roots SET path = ?, state = 'new', revision = ? WHERE id = ? AND revision = ?",
                                    {path_text(location.path), revision, root.id, root.revision});
            if (changed == 0) throw InvalidValue(msg("la_source_a_change_dans_une_autre_instance"));
        });
    });
}

void remove_root(const Catalogue& catalogue, std::int64_t collection, std::int64_t root_id) {
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            c.begin_immediate();
            // Reading the roots inside the transaction keeps the overlap check consistent with the
            // deletes below.
            std::vector<RootRow> rows = collection_roots(c, collection);
            auto removed = std::find_if(rows.begin(), rows.end(), [&](const RootRow& r) { return r.id == root_id; });
            if (removed == rows.end()) throw InvalidValue(msg("cette_racine_nexiste_plus"));
            std::vector<std::string> removed_components = stored_components(removed->relative);
            for (const auto& other : rows) {
                // Only roots on the same volume can catalogue the same files.
                if (other.id == root_id || other.volume != removed->volume) continue;
                std::vector<std::string> components = stored_components(other.relative);
                // Covers both a root nested inside the removed one and one that encloses it.
                // Either way, only entries under the other root's folder are copied.
                if (nested(components, removed_components)) preserve_covered_entries(c, *removed, other, components);
            }
            // Entries go before their root, and only after every overlapping root has taken its
            // copies.
            c.execute("DELETE FROM entries WHERE root_id = ?", {root_id});
            c.execute("DELETE FROM roots WHERE id = ?", {root_id});
        });
    });
}

void preserve_covered_entries(db::Connection& c, const RootRow& removed, const RootRow& other,
                              const std::vector<std::string>& other_components) {
    const std::size_t n = other_components.size();
    // What an offline or failed root last saw is not confirmed.
    const bool confirmed = removed.state == "available" || removed.state == "partial";
    auto read = c.prepare(
        "SELECT name, volume_path, kind, extension, size, modified, first_seen, title, author, state, "
        "title_source, author_source FROM entries WHERE root_id = ? ORDER BY rowid");
    read.bind({removed.id});
    auto insert = c.prepare(
        "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified, "
        "first_seen, title, author, state, title_source, author_source) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (root_id, relative, kind) DO UPDATE SET first_seen = MIN(first_seen, excluded.first_seen)");
    std::map<std::string, std::int64_t> folders;  // relative path in the other root -> first_seen
    while (read.step()) {
        std::vector<std::string> parts = stored_components(read.text(1));
        // Column 1 is the entry's volume_path. Entries at or above the other root's folder, or
        // outside it, are skipped.
        if (parts.size() <= n || !std::equal(other_components.begin(), other_components.end(), parts.begin())) continue;
        std::vector<std::string> inside(parts.begin() + static_cast<std::ptrdiff_t>(n), parts.end());
        // For example, with the other root at "Books", the volume path "Books\Sci\a.pdf" becomes
        // relative "Sci\a.pdf" with parent "Sci".
        std::string relative = join_stored(inside);
        std::string parent = parent_of(relative);
        std::string state = read.text(9);
        // An "available" state cannot be vouched for when the removed root was offline or failed.
        if (state == "available" && !confirmed) state = "error";
        std::int64_t first_seen = read.integer(6);
        insert.bind({other.id, relative, parent, read.text(0), read.text(1), read.text(2), read.text(3),
                     read.integer(4), read.integer(5), first_seen, read.text(7), read.text(8), state,
                     read.text(10), read.text(11)});
        insert.run();
        if (state == "missing") continue;
        // Walking up stops at the first folder already recorded, since its ancestors were recorded
        // with it. The first first_seen met for a folder is kept.
        for (std::string folder = parent; !folder.empty(); folder = parent_of(folder))
            if (!folders.emplace(folder, first_seen).second) break;
    }
    std::vector<std::string> base = stored_components(other.relative);
    // A folder that the other root last saw missing now holds files that must stay reachable: it
    // is listed again, unconfirmed ("error") until that root's next synchronisation.
    auto make = c.prepare(
        "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified, "
        "first_seen, title, author, state, title_source, author_source) "
        "VALUES (?, ?, ?, ?, ?, 'dir', '', 0, 0, ?, '', '', 'error', '', '') "
        "ON CONFLICT (root_id, relative, kind) DO UPDATE SET state = 'error' WHERE entries.state = 'missing'");
    // The map iterates in string order, so a parent sorts before its subfolders.
    for (const auto& [folder, first_seen] : folders) {
        std::vector<std::string> parts = stored_components(folder);
        // The volume path is the other root's own relative components followed by the folder's
        // components.
        std::vector<std::string> on_volume = base;
        on_volume.insert(on_volume.end(), parts.begin(), parts.end());
        make.bind({other.id, folder, parent_of(folder), parts.back(), join_stored(on_volume), first_seen});
        make.run();
    }
}

std::vector<DirectoryRow> directories(const Catalogue& catalogue, std::int64_t root_id, std::string_view parent) {
    return catalogue.connect([&](db::Connection& c) {
        auto s = c.prepare(
            "SELECT relative, name, state FROM entries WHERE root_id = ? AND parent = ? AND kind = 'dir' "
            "AND state <> 'missing' ORDER BY fold(name), name");
        s.bind({root_id, parent});
        std::vector<DirectoryRow> rows;
        while (s.step()) rows.push_back({s.text(0), original_name(s.text(1)), s.text(2)});  // shown as on disk
        return rows;
    });
}

bool has_baseline(const RootRow& root, bool has_entries) {
    // C++ remainders keep the sign: -3 % 2 is -1, which marks a baseline; -4 % 2 is 0, which does
    // not.
    if (root.revision < 0) return root.revision % 2 != 0;
    if (root.state == "available") return true;
    // At revision 0 and above, "partial" never counts as a baseline. Any state other than
    // "available" or "partial" counts only when entries exist.
    return root.state != "partial" && has_entries;
}

std::int64_t next_root_revision(std::int64_t revision, bool baseline) {
    // The result is never above -1 and always below a negative revision. For example, revision 0
    // without a baseline gives r = -1, which is odd, so it returns -2. Revision -2 with a baseline
    // gives -3.
    std::int64_t r = std::min<std::int64_t>(-1, revision - 1);
    bool odd = r % 2 != 0;
    return odd == baseline ? r : r - 1;
}

}  // namespace ombrelis
