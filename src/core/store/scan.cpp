#include "core/store/scan.hpp"

#include <algorithm>
#include <chrono>

#include "core/failures.hpp"
#include "core/store/scan_rows.hpp"
#include "core/store/roots.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void join_volume_path(std::string& out, std::string_view root_relative, std::string_view relative) {
    if (root_relative.empty() || root_relative == ".") {
        out.assign(relative);
    } else if (relative.empty()) {
        out.assign(root_relative);
    } else {
        out.assign(root_relative);
        out += '\\';
        out.append(relative);
    }
}

std::string join_volume_path(std::string_view root_relative, std::string_view relative) {
    std::string out;
    join_volume_path(out, root_relative, relative);
    return out;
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

// Whether a stored location is the one that the root's path and the row's relative path make,
// without building it.
bool follows(std::string_view volume_path, std::string_view root_relative, std::string_view relative) {
    if (root_relative.empty() || root_relative == ".") return volume_path == relative;
    if (relative.empty()) return volume_path == root_relative;
    return volume_path.size() == root_relative.size() + 1 + relative.size() &&
           volume_path.substr(0, root_relative.size()) == root_relative && volume_path[root_relative.size()] == '\\' &&
           volume_path.substr(root_relative.size() + 1) == relative;
}

// Whether a stored row comes before (relative, kind) in the rows' order.
bool before(const EntryRow& row, std::string_view relative, std::string_view kind) {
    int by_path = std::string_view(row.relative).compare(relative);
    return by_path != 0 ? by_path < 0 : std::string_view(row.kind) < kind;
}

// What one walk changes in its root: the rows to write, the stored rows whose state alone changes,
// and the root's share of the summary, kept apart until the root's write goes through.
struct RootChanges {
    StagedRows rows;
    StagedRows states;
    Summary summary;
};

// Compares a walk with the root's stored rows as both come, in the same key order, holding only
// what differs. Runs before the catalogue is locked for writing, so the locked part only writes.
class Comparison {
public:
    // `baseline`: whether the root had one; then the walk may turn out compared, and its new and
    // modified files are gathered until that is known.
    Comparison(const Catalogue& catalogue, const RootRow& root, const InventoryWalk& walk, StoredRows& stored,
               bool baseline, RootChanges& out)
        : catalogue_(catalogue), root_(root), walk_(walk), stored_(stored), baseline_(baseline), out_(out) {}

    // The stored file row of a key, for the walk's book files; the rows before it are settled.
    const EntryRow* file_row(const std::string& key) {
        const EntryRow* row;
        while ((row = stored_.peek()) && row->relative < key) settle(*row);
        // At most a folder row and a file row share the key.
        for (std::size_t ahead = 0; ahead < 2 && (row = stored_.peek(ahead)) && row->relative == key; ++ahead)
            if (row->kind == "file") return row;
        return nullptr;
    }

    void entry(const std::string& relative, const Entry& entry) {
        const EntryRow* old;
        while ((old = stored_.peek()) && before(*old, relative, entry.kind)) settle(*old);
        if (old && !(old->relative == relative && old->kind == entry.kind)) old = nullptr;
        if (old) check(*old);
        bool file = entry.kind == "file";
        bool blocked = walk_.is_blocked(relative);
        if (blocked && (old || file)) {
            if (old) settle(*old);
            return;
        }
        std::string_view state = blocked ? "error" : "available";
        bool different = old && differs(entry, *old);
        if (file && (!old || old->state == "missing" || different)) {
            join_volume_path(location_, root_.relative, relative);
            Summary& s = out_.summary;
            if (!old) {
                if (baseline_) s.new_files.insert(root_.volume, location_);
                if (!known_elsewhere(location_)) s.added.insert(root_.volume, location_);
            } else {
                s.changed.insert(root_.volume, location_);
                if (baseline_ && different) s.modified_files.insert(root_.volume, location_);
            }
        }
        // A row equal to the stored one is not written at all: an unchanged tree costs no writes.
        bool same = old && !different && old->state == state && old->name == entry.name &&
                    follows(old->volume_path, root_.relative, relative);
        if (!same) out_.rows.add(relative, entry, state, old);
        if (old) stored_.pop();
    }

    // Settles the stored rows that the walk never reached.
    void finish() {
        while (const EntryRow* row = stored_.peek()) settle(*row);
        // A new file counts as added only if the collection did not hold its location. With no
        // other root on the volume, only a row of this root whose location does not follow from
        // its path could hold it; where one was met, the new files are looked up now, before
        // anything of this walk is written.
        if (stray_ && !other_roots()) {
            out_.summary.added.erase_if(
                [this](std::string_view, std::string_view path) { return lookup(std::string(path)); });
        }
    }

private:
    static bool differs(const Entry& e, const EntryRow& old) {
        return e.kind != old.kind || e.extension != old.extension || e.size != old.size ||
               e.modified != old.modified || e.title != old.title || e.author != old.author ||
               e.title_source != old.title_source || e.author_source != old.author_source;
    }

    void check(const EntryRow& row) {
        if (!stray_ && row.kind == "file" && !follows(row.volume_path, root_.relative, row.relative)) stray_ = true;
    }

    // A stored row the walk does not account for becomes missing, or in error where the walk did
    // not reach; then it is popped.
    void settle(const EntryRow& old) {
        check(old);
        std::string_view state = walk_.is_blocked(old.relative) ? "error" : "missing";
        if (state == "missing" && old.state != "missing" && old.kind == "file")
            out_.summary.missing.insert(root_.volume, old.volume_path);
        if (old.state != state) out_.states.add_state(old, state);
        stored_.pop();
    }

    bool other_roots() {
        if (!other_roots_) {
            other_roots_ = connection()
                               .query_integer("SELECT 1 FROM main.roots WHERE collection_id = ? AND volume = ? AND id <> ? LIMIT 1",
                                              {root_.collection_id, root_.volume, root_.id})
                               .has_value();
        }
        return *other_roots_;
    }

    // Another root of the collection on the same volume may hold the file: it is looked up at once.
    // Otherwise it is taken as new, and checked in finish() if a stray row turns up.
    bool known_elsewhere(const std::string& volume_path) { return other_roots() && lookup(volume_path); }

    bool lookup(const std::string& volume_path) {
        if (!known_) {
            known_ = connection().prepare(
                "SELECT 1 FROM main.entries JOIN main.roots ON roots.id = entries.root_id "
                "WHERE entries.volume_path = ? AND entries.kind = 'file' AND roots.volume = ? "
                "AND roots.collection_id = ? LIMIT 1");
        }
        known_->bind({volume_path, root_.volume, root_.collection_id});
        bool found = known_->step();
        known_->reset();
        return found;
    }

    db::Connection& connection() {
        if (!connection_) connection_ = catalogue_.open_connection();
        return *connection_;
    }

    const Catalogue& catalogue_;
    const RootRow& root_;
    const InventoryWalk& walk_;
    StoredRows& stored_;
    bool baseline_;
    RootChanges& out_;
    std::string location_;
    bool stray_ = false;
    std::optional<bool> other_roots_;
    std::optional<db::Connection> connection_;
    std::optional<db::Statement> known_;
};

// Writes a root's changes inside the caller's transaction: each row replacing any stored one of
// the same identity, then the states of the stored rows left. One prepared statement each, bound
// straight from the packed rows.
void apply_scan(db::Connection& c, const RootRow& root, const RootChanges& changes, std::int64_t timestamp) {
    // A new row has no stored row to replace (the stored rows were all read under this lock), and a
    // plain insert is several times cheaper per row than one that looks for rows to replace.
    auto insert = c.prepare("INSERT INTO main.entries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::optional<db::Statement> replace_statement;
    std::string volume_path;
    changes.rows.for_each([&](const StagedRow& row) {
        if (row.replaces && !replace_statement)
            replace_statement = c.prepare("INSERT OR REPLACE INTO main.entries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        db::Statement& s = row.replaces ? *replace_statement : insert;
        auto cut = row.relative.rfind('\\');
        std::string_view parent = cut == std::string_view::npos ? std::string_view() : row.relative.substr(0, cut);
        std::string_view name = cut == std::string_view::npos ? row.relative : row.relative.substr(cut + 1);
        join_volume_path(volume_path, root.relative, row.relative);
        s.reset();
        s.bind_integer(1, root.id)
            .bind_text(2, row.relative)
            .bind_text(3, parent)
            .bind_text(4, name)
            .bind_text(5, volume_path)
            .bind_text(6, row.dir ? "dir" : "file")
            .bind_text(7, row.extension)
            .bind_integer(8, row.size)
            .bind_integer(9, row.modified)
            .bind_integer(10, row.replaces ? row.first_seen : timestamp)
            .bind_text(11, row.title)
            .bind_text(12, row.author)
            .bind_text(13, row.state)
            .bind_text(14, row.title_source)
            .bind_text(15, row.author_source);
        s.run();
    });
    if (changes.states.size() == 0) return;
    auto update = c.prepare("UPDATE main.entries SET state = ? WHERE root_id = ? AND relative = ? AND kind = ?");
    changes.states.for_each([&](const StagedRow& row) {
        update.reset();
        update.bind_text(1, row.state).bind_integer(2, root.id).bind_text(3, row.relative).bind_text(4, row.dir ? "dir" : "file");
        update.run();
    });
}

}  // namespace

Summary scan_collection(const Catalogue& catalogue, std::int64_t collection, const std::vector<RootRow>& roots,
                        const ScanProgressCallback& progress, const Platform& platform) {
    Summary summary;
    const std::int64_t timestamp = now_ns();
    const auto total = static_cast<std::int64_t>(roots.size());
    std::int64_t position = 0;
    for (const RootRow& root : roots) {
        ++position;
        if (progress) progress({root.path, position, total, 0});
        // The stored rows are read on a second thread while the root is proven and walked.
        StoredRows stored(catalogue, root.id);
        // A negative revision carries the baseline mark; otherwise it depends on stored rows.
        bool baseline = has_baseline(root, root.revision < 0 || stored.peek() != nullptr);

        std::optional<RootChanges> changes;
        std::string state;
        std::vector<Value> lines;
        try {
            Location location = verify(platform, from_utf8(root.path), root.volume, root.relative);
            FileProgress files;
            if (progress)
                files = [&](std::int64_t examined) { progress({root.path, position, total, examined}); };
            InventoryWalk walk(platform, location, files);
            // An unreadable root folder changes no entry: its walk is not compared.
            bool whole = !walk.is_blocked("");
            if (whole) {
                changes.emplace();
                Comparison comparison(catalogue, root, walk, stored, baseline, *changes);
                StoredFile file_row = [&comparison](const std::string& key) { return comparison.file_row(key); };
                while (walk.next(file_row)) comparison.entry(walk.key(), walk.entry());
                comparison.finish();
            } else {
                while (walk.next(nullptr)) {
                }
            }
            verify(platform, from_utf8(root.path), root.volume, root.relative);
            state = !whole ? "error" : walk.has_errors() ? "partial" : "available";
            for (Message& line : walk.errors()) lines.emplace_back(std::move(line));
        } catch (const SourceProblem& problem) {
            changes.reset();
            state = problem.state();
            lines = {error_value(problem)};
        }

        bool compared = baseline && state == "available";
        std::int64_t revision = next_root_revision(root.revision, baseline || state == "available");
        if (changes && !compared) {
            changes->summary.new_files.clear();
            changes->summary.modified_files.clear();
        }

        bool applied = catalogue.connect([&](db::Connection& c) {
            // Rows go in key order, so the write fills pages at the ends of the table and its indexes
            // and seldom comes back to one: the cache is sized to the rows written (about 80 bytes a
            // row, from 2 to 64 MB) rather than held at its largest for every root.
            std::int64_t rows = changes ? static_cast<std::int64_t>(changes->rows.size() + changes->states.size()) : 0;
            c.exec("PRAGMA cache_size = -" + std::to_string(std::clamp<std::int64_t>(rows * 80 / 1024, 2048, 65536)));
            c.begin_immediate();
            int changed = c.execute("UPDATE roots SET state = ?, revision = ? WHERE id = ? AND revision = ?",
                                    {state, revision, root.id, root.revision});
            if (changed == 0) return false;
            if (changes && state != "error") apply_scan(c, root, *changes, timestamp);
            return true;
        });
        if (!applied) {
            summary.errors.push_back(msg("scan_source_changed", {{"path", root.path}}));
            continue;
        }
        if (changes) {
            summary.added.merge(changes->summary.added);
            summary.changed.merge(changes->summary.changed);
            summary.missing.merge(changes->summary.missing);
            summary.new_files.merge(changes->summary.new_files);
            summary.modified_files.merge(changes->summary.modified_files);
        }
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
            summary.missing.erase_if([&](std::string_view volume, std::string_view path) {
                still.reset();
                still.bind_text(1, path).bind_text(2, volume).bind_integer(3, collection);
                bool reachable = still.step();
                still.reset();
                return reachable;
            });
        });
    }
    if (!summary.added.empty() && !summary.changed.empty()) {
        summary.changed.erase_if([&](std::string_view volume, std::string_view path) {
            return summary.added.contains(volume, path);
        });
    }
    if (!summary.modified_files.empty() && !summary.new_files.empty()) {
        summary.new_files.erase_if([&](std::string_view volume, std::string_view path) {
            return summary.modified_files.contains(volume, path);
        });
    }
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
