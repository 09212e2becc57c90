/*
 * Reads and changes each library's tags and favourites, which are attached to file locations
 * (volume and volume path). Tag names are trimmed and compared by their folded key, which must be
 * unique within a library; write_tag is the shared core, used by change_tag and, through
 * add_new_tags, by classify. Each writer first runs the checks it can do without the catalogue,
 * then takes the write lock through mutation, then works inside one connect transaction, so a
 * throw at any step rolls back everything written before it. Readers open their own connection and
 * take no lock.
 */
#include "core/store/classification.hpp"

#include <set>

#include "core/failures.hpp"
#include "core/text.hpp"

namespace ombrelis {

namespace {

// Refuses an unknown library name before any SQL uses it.
void require_library(std::string_view library) {
    if (!find_library(library)) throw InvalidValue(msg("bibliotheque_inconnue"));
}

}  // namespace

std::vector<TagRow> tags(const Catalogue& catalogue, std::string_view library) {
    return catalogue.connect([&](db::Connection& c) {
        // Ties on name_key are broken by id, so the order is stable between calls.
        auto s = c.prepare("SELECT id, name FROM tags WHERE library = ? ORDER BY name_key, id");
        s.bind({library});
        std::vector<TagRow> out;
        while (s.step()) out.push_back({s.integer(0), s.text(1)});
        return out;
    });
}

std::pair<std::string, std::string> tag_name(std::string_view name) {
    std::string trimmed = trim(name);
    if (trimmed.empty()) throw InvalidValue(msg("donnez_un_nom_au_tag"));
    // Uniqueness is checked on this key, not on the trimmed name, so two names with the same
    // folded key clash in write_tag.
    std::string key = fold(trimmed);
    return {std::move(trimmed), std::move(key)};
}

std::optional<std::int64_t> write_tag(db::Connection& c, std::string_view library, std::string_view name,
                                      std::optional<std::int64_t> tag_id) {
    require_library(library);
    auto [trimmed, key] = tag_name(name);
    // The tag of this library that already uses the key, if there is one.
    auto holder = c.query_integer("SELECT id FROM tags WHERE library = ? AND name_key = ?", {library, key});
    // A rename that keeps the same key (a change of case, for example) passes because the holder
    // is the tag itself; any other holder refuses both a creation and a rename.
    if (holder && holder != tag_id) throw InvalidValue(msg("ce_nom_de_tag_existe_deja_dans_cette"));
    if (!tag_id) {
        c.execute("INSERT INTO tags (library, name, name_key) VALUES (?, ?, ?)", {library, trimmed, key});
        // A creation always returns the new id; add_new_tags dereferences it without checking.
        return c.last_insert_rowid();
    }
    // Matching the library too means an id of another library, or one already deleted, updates no
    // row and is not reported.
    c.execute("UPDATE tags SET name = ?, name_key = ? WHERE id = ? AND library = ?", {trimmed, key, *tag_id, library});
    return std::nullopt;
}

std::optional<std::int64_t> change_tag(const Catalogue& catalogue, std::string_view library, std::string_view name,
                                       std::optional<std::int64_t> tag_id) {
    tag_name(name);  // refuse an empty name before taking the lock
    // The lock is taken before the connection opens and released after the commit or the rollback.
    return catalogue.mutation(
        [&] { return catalogue.connect([&](db::Connection& c) { return write_tag(c, library, name, tag_id); }); });
}

void delete_tag(const Catalogue& catalogue, std::string_view library, std::int64_t tag_id) {
    catalogue.mutation([&] {
        catalogue.connect(
            [&](db::Connection& c) { c.execute("DELETE FROM tags WHERE id = ? AND library = ?", {tag_id, library}); });
    });
}

ClassificationCounts classification(const Catalogue& catalogue, std::string_view library, const Selection& selection) {
    return catalogue.connect([&](db::Connection& c) {
        // Without this explicit transaction, each statement below would read separately and the
        // tag counts and favourite count could disagree.
        c.begin();  // every read below sees the same catalogue
        ClassificationCounts out;
        // Maps a tag id to its index in out.tags, so each carried row increments the right
        // counter.
        std::map<std::int64_t, std::size_t> position;
        {
            auto s = c.prepare("SELECT id, name FROM tags WHERE library = ? ORDER BY name_key, id");
            s.bind({library});
            while (s.step()) {
                position[s.integer(0)] = out.tags.size();
                out.tags.push_back({s.integer(0), s.text(1), 0});
            }
        }
        // Both statements are prepared once and rebound for each location.
        auto carried = c.prepare(
            "SELECT file_tags.tag_id FROM file_tags JOIN tags ON tags.id = file_tags.tag_id "
            "WHERE file_tags.volume = ? AND file_tags.volume_path = ? AND tags.library = ?");
        auto favorite = c.prepare("SELECT count(*) FROM favorites WHERE library = ? AND volume = ? AND volume_path = ?");
        for (const auto& [volume, path] : selection) {
            carried.bind({volume, path, library});
            while (carried.step()) {
                auto found = position.find(carried.integer(0));
                // An id missing from the map is skipped instead of indexing out.tags.
                if (found != position.end()) ++out.tags[found->second].count;
            }
            favorite.bind({library, volume, path});
            // count(*) yields one row even when there is no match, so each location adds 0 or its
            // number of favourite rows.
            if (favorite.step()) out.favorites += favorite.integer(0);
        }
        return out;
    });
}

// Empty changes pass. It runs in the caller's transaction, so the check and the writes that follow
// see the same set of tags.
void check_tag_changes(db::Connection& c, std::string_view library, const TagChanges& changes) {
    std::set<std::int64_t> known;
    auto s = c.prepare("SELECT id FROM tags WHERE library = ?");
    s.bind({library});
    while (s.step()) known.insert(s.integer(0));
    for (const auto& [tag, flag] : changes)
        if (!known.count(tag)) throw InvalidValue(msg("un_tag_a_change_dans_une_autre_fenetre_rouvrez"));
}

void add_new_tags(db::Connection& c, std::string_view library, const std::vector<std::string>& new_names,
                  TagChanges& changes) {
    // Two equal names in new_names, or one matching an existing tag, make write_tag throw, and the
    // whole classify is rolled back.
    for (const auto& name : new_names) changes[*write_tag(c, library, name)] = true;
}

void classify(const Catalogue& catalogue, std::string_view library, const Selection& selection,
              const TagChanges& changes, const std::vector<std::string>& new_names) {
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            // Runs before the new tags exist, so only the caller's ids are checked; the copy is
            // needed because changes is const.
            check_tag_changes(c, library, changes);
            TagChanges all = changes;
            add_new_tags(c, library, new_names, all);
            // A put skips any row that would break a table constraint instead of failing, and a
            // take on a pair that is absent deletes nothing.
            auto put = c.prepare("INSERT OR IGNORE INTO file_tags (tag_id, volume, volume_path) VALUES (?, ?, ?)");
            auto take = c.prepare("DELETE FROM file_tags WHERE tag_id = ? AND volume = ? AND volume_path = ?");
            for (const auto& [tag, flag] : all) {
                // Each tag is put on or taken off every location of the selection.
                auto& s = flag ? put : take;
                for (const auto& [volume, path] : selection) {
                    s.bind({tag, volume, path});
                    s.run();
                }
            }
        });
    });
}

void set_favorites(const Catalogue& catalogue, std::string_view library, const Selection& selection, bool favorite) {
    // An unknown library is refused before the lock is taken.
    require_library(library);
    catalogue.mutation([&] {
        catalogue.connect([&](db::Connection& c) {
            auto s = c.prepare(favorite
                                   ? "INSERT OR IGNORE INTO favorites (library, volume, volume_path) VALUES (?, ?, ?)"
                                   : "DELETE FROM favorites WHERE library = ? AND volume = ? AND volume_path = ?");
            for (const auto& [volume, path] : selection) {
                s.bind({library, volume, path});
                s.run();
            }
        });
    });
}

}  // namespace ombrelis
