#include "core/store/scan.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "core/failures.hpp"
#include "core/store/roots.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool differs(const Entry& e, const EntryRow& old) {
    return e.kind != old.kind || e.extension != old.extension || e.size != old.size || e.modified != old.modified ||
           e.title != old.title || e.author != old.author || e.title_source != old.title_source ||
           e.author_source != old.author_source;
}

}  // namespace

std::string join_volume_path(const std::string& root_relative, const std::string& relative) {
    if (root_relative.empty() || root_relative == ".") return relative;
    if (relative.empty()) return root_relative;
    return root_relative + "\\" + relative;
}

std::string parent_of(const std::string& relative) {
    auto cut = relative.rfind('\\');
    return cut == std::string::npos ? std::string() : relative.substr(0, cut);
}

PreviousEntries stored_entries(const Catalogue& catalogue, std::int64_t root_id) {
    return catalogue.connect([&](db::Connection& c) {
        PreviousEntries out;
        auto s = c.prepare(
            "SELECT root_id, relative, parent, name, volume_path, kind, extension, size, modified, first_seen, title,"
            " author, state, title_source, author_source FROM entries WHERE root_id = ? ORDER BY relative, kind");
        s.bind({root_id});
        while (s.step()) {
            EntryRow r{s.integer(0), s.text(1),    s.text(2),     s.text(3),  s.text(4),
                       s.text(5),    s.text(6),    s.integer(7),  s.integer(8), s.integer(9),
                       s.text(10),   s.text(11),   s.text(12),    s.text(13), s.text(14)};
            auto key = std::make_pair(r.relative, r.kind);
            // The rows come in the map's own order (the primary key's): each goes at the end.
            out.emplace_hint(out.end(), std::move(key), std::move(r));
        }
        return out;
    });
}

namespace {

// The writes of one walk, decided before the catalogue is locked for writing: rows to write in
// key order (pointing into the walk and the stored rows, so nothing is copied) and stored rows
// whose state alone changes.
struct StagedScan {
    struct Row {
        const std::string* relative;
        const Entry* entry;
        const EntryRow* old;  // null for a new entry
        const char* state;
    };
    std::vector<Row> rows;
    std::vector<std::pair<const EntryRow*, const char*>> states;
};

// Compares one walk with the stored rows and adds its changes to the summary: every comparison
// and lookup happens here, before the catalogue is locked for writing, so that the locked part
// only writes (write_staged).
StagedScan stage_scan(db::Connection& c, const RootRow& root, const Scan& scan, const PreviousEntries& previous,
                      Summary& summary, bool compared) {
    StagedScan staged;
    auto known = c.prepare(
        "SELECT 1 FROM main.entries JOIN main.roots ON roots.id = entries.root_id "
        "WHERE entries.volume_path = ? AND entries.kind = 'file' AND roots.volume = ? AND roots.collection_id = ? "
        "LIMIT 1");
    // A file new to this root can be known to the collection only through another root of the
    // collection on the same volume, or through a stored row of this root whose location does not
    // follow from its path (left by a relocation). Most roots have neither: then nothing is looked up.
    std::optional<bool> lookups;
    auto known_elsewhere = [&](const std::string& volume_path) {
        if (!lookups) {
            lookups = c.query_integer("SELECT 1 FROM main.roots WHERE collection_id = ? AND volume = ? AND id <> ? LIMIT 1",
                                      {root.collection_id, root.volume, root.id})
                          .has_value();
            for (auto it = previous.begin(); !*lookups && it != previous.end(); ++it)
                if (it->second.volume_path != join_volume_path(root.relative, it->second.relative)) lookups = true;
        }
        if (!*lookups) return false;
        known.bind({volume_path, root.volume, root.collection_id});
        bool found = known.step();
        known.reset();
        return found;
    };
    // A stored row this walk does not account for becomes missing, or in error where the walk did
    // not reach.
    auto unaccounted = [&](const EntryRow& old) {
        const char* state = scan.is_blocked(old.relative) ? "error" : "missing";
        if (std::string_view(state) == "missing" && old.state != "missing" && old.kind == "file")
            summary.missing.insert({root.volume, old.volume_path});
        if (old.state != state) staged.states.emplace_back(&old, state);
    };

    // Rows are taken in key order rather than the walk's: the table and its indexes then grow at
    // their ends instead of splitting pages all over, which shortens the write (and the write lock)
    // of a large root. The stored rows are in the same order, so both are read side by side.
    std::vector<const std::pair<std::string, Entry>*> order;
    order.reserve(scan.entries.size());
    for (const auto& item : scan.entries) order.push_back(&item);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        int by_path = a->first.compare(b->first);
        return by_path != 0 ? by_path < 0 : a->second.kind < b->second.kind;
    });
    auto stored = previous.begin();
    for (const auto* item : order) {
        const auto& [relative, entry] = *item;
        const EntryRow* old = nullptr;
        for (; stored != previous.end(); ++stored) {
            int by_path = stored->first.first.compare(relative);
            if (by_path > 0 || (by_path == 0 && stored->first.second >= entry.kind)) break;
            unaccounted(stored->second);
        }
        if (stored != previous.end() && stored->first.first == relative && stored->first.second == entry.kind)
            old = &(stored++)->second;
        bool blocked = scan.is_blocked(relative);
        if (blocked && (old || entry.kind == "file")) {
            if (old) unaccounted(*old);
            continue;
        }

        const char* state = blocked ? "error" : "available";
        std::string volume_path = join_volume_path(root.relative, relative);
        bool different = old && differs(entry, *old);

        if (entry.kind == "file") {
            if (!old) {
                if (compared) summary.new_files.insert({root.volume, volume_path});
                if (!known_elsewhere(volume_path)) summary.added.insert({root.volume, volume_path});
            } else if (old->state == "missing" || different) {
                summary.changed.insert({root.volume, volume_path});
                if (compared && different) summary.modified_files.insert({root.volume, volume_path});
            }
        }
        // A row equal to the stored one is not written at all: an unchanged tree costs no writes.
        if (old && !different && old->state == state && old->volume_path == volume_path && old->name == entry.name)
            continue;
        staged.rows.push_back({&relative, &entry, old, state});
    }
    for (; stored != previous.end(); ++stored) unaccounted(stored->second);
    return staged;
}

// Writes what stage_scan decided: each row replacing any stored one of the same identity, then
// the state of the stored rows left. One prepared statement each, bound without copies.
void write_staged(db::Connection& c, const RootRow& root, const StagedScan& staged, std::int64_t timestamp) {
    // A new row has no stored row to replace (the stored rows were all read under this lock), and a
    // plain insert is several times cheaper per row than one that looks for rows to replace.
    auto insert = c.prepare("INSERT INTO main.entries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::optional<db::Statement> replace_statement;
    std::string volume_path;
    for (const auto& row : staged.rows) {
        if (row.old && !replace_statement)
            replace_statement = c.prepare("INSERT OR REPLACE INTO main.entries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        db::Statement& replace = row.old ? *replace_statement : insert;
        const std::string& relative = *row.relative;
        const Entry& entry = *row.entry;
        auto cut = relative.rfind('\\');
        std::string_view parent = cut == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, cut);
        volume_path = join_volume_path(root.relative, relative);
        replace.reset();
        replace.bind_integer(1, root.id)
            .bind_text(2, relative)
            .bind_text(3, parent)
            .bind_text(4, entry.name)
            .bind_text(5, volume_path)
            .bind_text(6, entry.kind)
            .bind_text(7, entry.extension)
            .bind_integer(8, entry.size)
            .bind_integer(9, entry.modified)
            .bind_integer(10, row.old ? row.old->first_seen : timestamp)
            .bind_text(11, entry.title)
            .bind_text(12, entry.author)
            .bind_text(13, row.state)
            .bind_text(14, entry.title_source)
            .bind_text(15, entry.author_source);
        replace.run();
    }
    if (staged.states.empty()) return;
    auto update = c.prepare("UPDATE main.entries SET state = ? WHERE root_id = ? AND relative = ? AND kind = ?");
    for (const auto& [old, state] : staged.states) {
        update.reset();
        update.bind_text(1, state).bind_integer(2, root.id).bind_text(3, old->relative).bind_text(4, old->kind);
        update.run();
    }
}

}  // namespace

void apply_scan(db::Connection& c, const RootRow& root, const Scan& scan, const PreviousEntries& previous,
                std::int64_t timestamp, Summary& summary, bool compared) {
    write_staged(c, root, stage_scan(c, root, scan, previous, summary, compared), timestamp);
}

Summary scan_collection(const Catalogue& catalogue, std::int64_t collection, const std::vector<RootRow>& roots,
                        const ScanProgressCallback& progress, const Platform& platform) {
    Summary summary;
    const std::int64_t timestamp = now_ns();
    const auto total = static_cast<std::int64_t>(roots.size());
    std::int64_t position = 0;
    for (const RootRow& root : roots) {
        ++position;
        if (progress) progress({root.path, position, total, 0});
        // The stored rows are read on a second thread while the root is proven and walked: the walk
        // needs them only at its first book file, the rest of the root's work only after the walk.
        std::future<PreviousEntries> reading =
            std::async(std::launch::async, [&catalogue, id = root.id] { return stored_entries(catalogue, id); });
        std::optional<PreviousEntries> read;
        auto stored = [&]() -> const PreviousEntries& {
            if (!read) read = reading.get();
            return *read;
        };

        std::optional<Scan> walk;
        std::string state;
        std::vector<Value> lines;
        try {
            Location location = verify(platform, from_utf8(root.path), root.volume, root.relative);
            FileProgress files;
            if (progress)
                files = [&](std::int64_t examined) { progress({root.path, position, total, examined}); };
            walk = inventory_while_reading(platform, location, stored, files);
            verify(platform, from_utf8(root.path), root.volume, root.relative);
            state = walk->blocked.count("") ? "error" : walk->errors.empty() ? "available" : "partial";
            for (const Message& line : walk->errors) lines.emplace_back(line);
        } catch (const SourceProblem& problem) {
            walk.reset();
            state = problem.state();
            lines = {error_value(problem)};
        }
        const PreviousEntries& previous = stored();

        bool baseline = has_baseline(root, !previous.empty());
        bool compared = baseline && state == "available";
        std::int64_t revision = next_root_revision(root.revision, baseline || state == "available");

        // The root's changes are counted apart and kept only if its write goes through.
        Summary changes;
        bool applied = catalogue.connect([&](db::Connection& c) {
            // Compared and looked up before the write transaction: other connections may still
            // write meanwhile.
            std::optional<StagedScan> staged;
            if (walk && state != "error") staged = stage_scan(c, root, *walk, previous, changes, compared);
            // Rows go in key order, so the write fills pages at the ends of the table and its indexes
            // and seldom comes back to one: the cache is sized to the rows written (about 80 bytes a
            // row, from 2 to 64 MB) rather than held at its largest for every root.
            std::int64_t rows = staged ? static_cast<std::int64_t>(staged->rows.size() + staged->states.size()) : 0;
            c.exec("PRAGMA cache_size = -" + std::to_string(std::clamp<std::int64_t>(rows * 80 / 1024, 2048, 65536)));
            c.begin_immediate();
            int changed = c.execute("UPDATE roots SET state = ?, revision = ? WHERE id = ? AND revision = ?",
                                    {state, revision, root.id, root.revision});
            if (changed == 0) return false;
            if (staged) write_staged(c, root, *staged, timestamp);
            return true;
        });
        if (!applied) {
            summary.errors.push_back(msg("scan_source_changed", {{"path", root.path}}));
            continue;
        }
        summary.added.merge(changes.added);
        summary.changed.merge(changes.changed);
        summary.missing.merge(changes.missing);
        summary.new_files.merge(changes.new_files);
        summary.modified_files.merge(changes.modified_files);
        if (compared) summary.compared = true;
        for (const Value& line : lines) summary.errors.push_back(join(" \u2014 ", {Value(root.path), line}));
    }

    if (!summary.missing.empty()) {
        catalogue.connect([&](db::Connection& c) {
            c.begin();
            auto still = c.prepare(
                "SELECT 1 FROM entries JOIN roots ON roots.id = entries.root_id "
                "WHERE entries.volume_path = ? AND roots.volume = ? AND roots.collection_id = ? "
                "AND entries.kind = 'file' AND entries.state = 'available' "
                "AND roots.state IN ('available', 'partial') LIMIT 1");
            for (auto it = summary.missing.begin(); it != summary.missing.end();) {
                still.bind({it->second, it->first, collection});
                bool reachable = still.step();
                still.reset();
                it = reachable ? summary.missing.erase(it) : std::next(it);
            }
        });
    }
    for (const auto& location : summary.added) summary.changed.erase(location);
    for (const auto& location : summary.modified_files) summary.new_files.erase(location);
    return summary;
}

Summary synchronize(const Catalogue& catalogue, std::int64_t collection, std::optional<std::int64_t> root_id,
                    const ScanProgressCallback& progress, const Platform& platform) {
    return catalogue.mutation([&] {
        std::vector<RootRow> selected = roots(catalogue, collection);
        if (root_id) {
            std::vector<RootRow> one;
            for (const auto& r : selected)
                if (r.id == *root_id) one.push_back(r);
            if (one.empty()) throw InvalidValue(msg("cette_racine_nexiste_plus_dans_la_collection"));
            selected = std::move(one);
        }
        return scan_collection(catalogue, collection, selected, progress, platform);
    });
}

}  // namespace ombrelis
