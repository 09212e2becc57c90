// Synchronising collections over scripted volumes: states, revisions, entry states and summaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <tuple>

#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/windows/volumes.hpp"
#include "support/epub_builder.hpp"
#include "support/fake_volumes.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::FakeVolumes;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Unlike the roots fixture, this one keeps the catalogue file in a data folder outside the
// scripted volumes, so no root here contains it. The project's messages are loaded before any
// synchronisation produces error lines.
struct Library : ::testing::Test {
    TempDir dir;
    FakeVolumes fake{dir.path() / "volumes"};
    std::string volume = fake.add_volume();
    fs::path disk = fake.contents(volume);
    fs::path e = fake.drive("E");
    Catalogue cat{dir.path() / "data" / "catalogue.sqlite3"};
    std::int64_t collection = create_collection(cat, "Livres", "books");

    Library() {
        ombrelis::testing::load_project_messages();
        fs::create_directories(disk / "Livres");
        fake.mount(e, volume);
    }
    std::int64_t root(const fs::path& folder) { return add_root(cat, collection, folder, fake); }
    // With only empty, every root of the collection is synchronised; with an id, just that root.
    // No progress callback is passed.
    Summary sync(std::optional<std::int64_t> only = std::nullopt) {
        return synchronize(cat, collection, only, nullptr, fake);
    }
    RootRow row(std::int64_t id) {
        for (const auto& r : roots(cat, collection))
            if (r.id == id) return r;
        throw std::runtime_error("no root");
    }
    // relative -> state:first_seen of a root's entries
    std::map<std::string, std::string> states(std::int64_t root_id) {
        std::map<std::string, std::string> out;
        for (const auto& [key, e] : stored_entries(cat, root_id)) out[key.first] = e.state;
        return out;
    }
    std::int64_t first_seen(std::int64_t root_id, const std::string& relative) {
        // Looks up the file row, not a folder with the same path; at throws when the file has no
        // row.
        return stored_entries(cat, root_id).at({relative, "file"}).first_seen;
    }
    // Pairs the fixture's volume with a path relative to that volume, the form in which summaries
    // report locations.
    FileLocation at(const std::string& volume_path) { return {volume, volume_path}; }
};

using Locations = LocationSet;

}  // namespace

TEST_F(Library, FirstThenSecondSynchronisation) {
    write_file(disk / "Livres" / "a.txt", "a");
    write_file(disk / "Livres" / "Sub" / "b.txt", "b");
    auto r = root(e / "Livres");
    std::vector<ScanProgress> reports;
    // The first run has no baseline, so nothing is compared. Every file is added, and new_files
    // stays empty even though both files are new.
    Summary first = synchronize(cat, collection, std::nullopt, [&](const ScanProgress& p) { reports.push_back(p); }, fake);
    EXPECT_EQ(first.added, (Locations{at("Livres\\a.txt"), at("Livres\\Sub\\b.txt")}));
    EXPECT_TRUE(first.changed.empty());
    EXPECT_TRUE(first.new_files.empty());
    EXPECT_FALSE(first.compared);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(row(r).state, "available");
    // A complete first walk gives a baseline, so revision 0 steps to the odd -1.
    EXPECT_EQ(row(r).revision, -1);
    // Progress starts at root 1 of 1 with nothing examined and ends with 2 examined, though three
    // rows are stored.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().examined, 0);
    EXPECT_EQ(reports.front().position, 1);
    EXPECT_EQ(reports.front().total, 1);
    EXPECT_EQ(reports.back().examined, 2);
    EXPECT_EQ(states(r), (std::map<std::string, std::string>{
                             {"Sub", "available"}, {"Sub\\b.txt", "available"}, {"a.txt", "available"}}));
    auto seen = first_seen(r, "a.txt");

    write_file(disk / "Livres" / "a.txt", "longer now");
    write_file(disk / "Livres" / "c.txt", "c");
    // A baseline now exists, so the run compares. c.txt is both added and a new file; a.txt, grown
    // in size, is both changed and modified. The revision steps from -1 to -3.
    Summary second = sync();
    EXPECT_TRUE(second.compared);
    EXPECT_EQ(second.new_files, Locations{at("Livres\\c.txt")});
    EXPECT_EQ(second.modified_files, Locations{at("Livres\\a.txt")});
    EXPECT_EQ(second.added, Locations{at("Livres\\c.txt")});
    EXPECT_EQ(second.changed, Locations{at("Livres\\a.txt")});
    EXPECT_EQ(row(r).revision, -3);
    // first_seen is written when a row is created and survives a change; c.txt, created later,
    // gets a larger value.
    EXPECT_EQ(first_seen(r, "a.txt"), seen);
    EXPECT_GT(first_seen(r, "c.txt"), seen);
}

TEST_F(Library, MissingFilesAndTheirReturn) {
    write_file(disk / "Livres" / "a.txt", "a");
    write_file(disk / "Livres" / "b.txt", "b");
    auto r = root(e / "Livres");
    sync();
    auto seen = first_seen(r, "b.txt");
    fs::rename(disk / "Livres" / "b.txt", dir.path() / "b.txt");
    Summary gone = sync();
    // The vanished file is reported missing and its row stays with state missing; the run after
    // reports nothing.
    EXPECT_EQ(gone.missing, Locations{at("Livres\\b.txt")});
    EXPECT_EQ(states(r)["b.txt"], "missing");
    EXPECT_TRUE(sync().missing.empty());  // reported once

    fs::rename(dir.path() / "b.txt", disk / "Livres" / "b.txt");
    Summary back = sync();
    // A file returning from missing counts as changed, but is neither added nor modified because
    // its size is the same. It keeps its original first_seen.
    EXPECT_EQ(back.changed, Locations{at("Livres\\b.txt")});
    EXPECT_TRUE(back.modified_files.empty());
    EXPECT_TRUE(back.added.empty());
    EXPECT_EQ(states(r)["b.txt"], "available");
    EXPECT_EQ(first_seen(r, "b.txt"), seen);
}

TEST_F(Library, AFileStillReachableThroughAnOverlappingRootIsNotMissing) {
    write_file(disk / "Livres" / "SF" / "dune.txt", "d");
    auto outer = root(e / "Livres");
    auto inner = root(e / "Livres" / "SF");
    Summary first = sync();
    // Both roots list the same location, and the summary is a set, so the file is added once.
    EXPECT_EQ(first.added, Locations{at("Livres\\SF\\dune.txt")});  // once, though two roots found it

    // Deleted, but only the outer root looks: the inner one still lists it available.
    fs::remove(disk / "Livres" / "SF" / "dune.txt");
    // Only the outer root walks, so its row turns missing. The inner root's row is still
    // available, so the location is reported missing only once both agree.
    Summary outer_only = sync(outer);
    EXPECT_EQ(states(outer)["SF\\dune.txt"], "missing");
    EXPECT_TRUE(outer_only.missing.empty());
    Summary both = sync();
    EXPECT_EQ(both.missing, Locations{at("Livres\\SF\\dune.txt")});
    EXPECT_EQ(states(inner)["dune.txt"], "missing");
}

TEST_F(Library, UnreadableSubfolderMarksErrorAndMakesThePartial) {
    write_file(disk / "Livres" / "Ferme" / "x.txt", "x");
    write_file(disk / "Livres" / "Ferme" / "Sous" / "y.txt", "y");
    write_file(disk / "Livres" / "ok.txt", "o");
    auto r = root(e / "Livres");
    sync();
    // From now on the listing of Ferme is refused with EACCES; the root's other folders still
    // read.
    fake.refuse_listing(disk / "Livres" / "Ferme", EACCES);
    Summary s = sync();
    EXPECT_EQ(row(r).state, "partial");
    // A refused folder makes the walk partial. A partial walk is not compared and reports nothing
    // missing.
    EXPECT_EQ(row(r).revision, -3);  // a partial walk keeps the baseline it had
    EXPECT_TRUE(s.missing.empty());
    EXPECT_FALSE(s.compared);
    auto st = states(r);
    // Rows under the unread folder are not judged missing; they and the folder itself turn error.
    EXPECT_EQ(st["Ferme\\x.txt"], "error");
    EXPECT_EQ(st["Ferme\\Sous"], "error");
    EXPECT_EQ(st["Ferme\\Sous\\y.txt"], "error");
    EXPECT_EQ(st["Ferme"], "error");  // listed by its parent, but not walked
    EXPECT_EQ(st["ok.txt"], "available");
    ASSERT_EQ(s.errors.size(), 1u);
    // The single error line starts with the root's path, then the folder relative to it, separated
    // by em dashes.
    EXPECT_EQ(s.errors[0].str().rfind((e / "Livres").string() + " \u2014 Ferme \u2014 ", 0), 0u) << s.errors[0];

    // Passing 0 lifts the refusal. The next full walk compares again, steps -3 to -5 and makes the
    // rows under Ferme available again.
    fake.refuse_listing(disk / "Livres" / "Ferme", 0);
    EXPECT_TRUE(sync().compared);
    EXPECT_EQ(row(r).revision, -5);
    EXPECT_EQ(states(r)["Ferme\\Sous\\y.txt"], "available");
}

TEST_F(Library, APartialFirstWalkGivesNoBaseline) {
    write_file(disk / "Livres" / "Ferme" / "x.txt", "x");
    auto r = root(e / "Livres");
    fake.refuse_listing(disk / "Livres" / "Ferme", EACCES);
    Summary first = sync();
    EXPECT_EQ(row(r).state, "partial");
    // A partial first walk yields no baseline, so 0 goes to the even -2, and the file under Ferme,
    // never seen, is not added.
    EXPECT_EQ(row(r).revision, -2);
    EXPECT_TRUE(first.added.empty());
    fake.refuse_listing(disk / "Livres" / "Ferme", 0);
    // The next walk is complete but has no earlier baseline to compare with. x.txt is added but is
    // not a new file, and -2 steps to the odd -3.
    Summary second = sync();
    EXPECT_FALSE(second.compared);
    EXPECT_TRUE(second.new_files.empty());
    EXPECT_EQ(second.added, Locations{at("Livres\\Ferme\\x.txt")});
    EXPECT_EQ(row(r).revision, -3);
}

TEST_F(Library, UnprovableRootsKeepTheirEntries) {
    write_file(disk / "Livres" / "a.txt", "a");
    auto r = root(e / "Livres");
    sync();
    struct Case {
        std::function<void()> setup;
        std::string state;
        std::string key;
    };
    std::string other = fake.add_volume();
    // Three ways the root cannot be proven: the drive is gone, the drive answers with no medium,
    // or another volume is mounted at E:. Each case sets a state and one error line made of the
    // path and the rendered message, and leaves the entries as they were.
    std::vector<Case> cases = {
        {[&] { fake.unmount(e); }, "offline", "le_dossier_source_est_introuvable"},
        {[&] { fake.answer(e, ombrelis::testing::NO_MEDIUM); }, "offline", "le_volume_est_indisponible"},
        {[&] { fake.mount(e, other); }, "relocate", "le_volume_a_change_relocalisez_le_dossier"},
    };
    for (const auto& c : cases) {
        c.setup();
        Summary s = sync();
        EXPECT_EQ(row(r).state, c.state);
        ASSERT_EQ(s.errors.size(), 1u);
        EXPECT_EQ(s.errors[0], (e / "Livres").string() + " \u2014 " + msg(c.key).str());
        EXPECT_EQ(states(r), (std::map<std::string, std::string>{{"a.txt", "available"}}));
        // Clearing the scripted answer and remounting the original volume restores E: before the
        // next case.
        fake.answer(e, 0);
        fake.mount(e, volume);
    }
    // Each unprovable run keeps the baseline, so -1 steps through -3 and -5 to -7. C++ gives -1 as
    // the remainder of an odd negative number.
    EXPECT_LT(row(r).revision, -4);
    EXPECT_EQ(row(r).revision % 2, -1);  // an offline root keeps its baseline
}

TEST_F(Library, ARootChangedMeanwhileIsSkipped) {
    write_file(disk / "Livres" / "a.txt", "a");
    write_file(disk / "Autre" / "b.txt", "b");
    auto r1 = root(e / "Livres");
    auto r2 = root(e / "Autre");
    // The list is read before r1's revision is set to -8, so it holds a revision the catalogue no
    // longer has.
    auto stale = roots(cat, collection);
    cat.connect([&](db::Connection& c) { c.execute("UPDATE roots SET revision = -8 WHERE id = ?", {r1}); });
    // scan_collection takes the roots list as an argument, so it is run inside cat.mutation to
    // pass the stale one. r1 is skipped with scan_source_changed and stores nothing, while r2 is
    // walked.
    Summary s = cat.mutation([&] { return scan_collection(cat, collection, stale, nullptr, fake); });
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0].key(), "scan_source_changed");
    EXPECT_TRUE(states(r1).empty());
    EXPECT_EQ(states(r2).size(), 1u);
    EXPECT_EQ(s.added, Locations{at("Autre\\b.txt")});
}

TEST_F(Library, SynchronizeRefusals) {
    auto r = root(e / "Livres");
    try {
        // An id that is not a root of the collection is refused with InvalidValue before any walk.
        synchronize(cat, collection, r + 100, nullptr, fake);
        FAIL();
    } catch (const InvalidValue& e) {
        EXPECT_EQ(e.message()->key(), "cette_racine_nexiste_plus_dans_la_collection");
    }
    // While this write lock is held, synchronize throws OsError and the root stays new.
    auto lock = cat.write_lock();
    EXPECT_THROW(sync(), OsError);
    EXPECT_EQ(row(r).state, "new");
}

TEST_F(Library, BooksKeepTitlesFromTheirMetadataAndFromADoubtfulCompanion) {
    using ombrelis::testing::EpubSpec;
    using ombrelis::testing::PackageSpec;
    using ombrelis::testing::package_xml;
    using ombrelis::testing::write_epub;
    // dune.epub carries its title and creator inside; fondation.mobi takes them from the
    // metadata.opf beside it; broken.epub has an epub name but is not an archive.
    EpubSpec dune;
    dune.package.titles = {"Dune"};
    dune.package.creators = {"Frank Herbert"};
    write_epub(disk / "Livres" / "dune.epub", dune);
    PackageSpec companion;
    companion.titles = {"Fondation"};
    companion.creators = {"Isaac Asimov"};
    write_file(disk / "Livres" / "Asimov" / "fondation.mobi", "mobi bytes");
    write_file(disk / "Livres" / "Asimov" / "metadata.opf", package_xml(companion));
    write_file(disk / "Livres" / "broken.epub", "not a zip at all");
    auto r = root(e / "Livres");
    Summary first = sync();
    auto stored = stored_entries(cat, r);
    const EntryRow& d = stored.at({"dune.epub", "file"});
    EXPECT_EQ(d.title, "Dune");
    EXPECT_EQ(d.author, "Frank Herbert");
    EXPECT_EQ(d.title_source, "epub-embedded");
    const EntryRow& f = stored.at({"Asimov\\fondation.mobi", "file"});
    EXPECT_EQ(f.title, "Fondation");
    EXPECT_EQ(f.author_source, "opf");
    // The damaged book is catalogued, says why it has no title, and makes the walk partial.
    EXPECT_EQ(stored.at({"broken.epub", "file"}).state, "available");
    ASSERT_EQ(first.errors.size(), 1u);
    EXPECT_NE(first.errors[0].str().find("broken.epub"), std::string::npos) << first.errors[0];
    EXPECT_EQ(row(r).state, "partial");

    // The companion can no longer be read: the book keeps what it gave before.
    fake.answer(disk / "Livres" / "Asimov" / "metadata.opf", EACCES);
    sync();
    // The map is held: a reference into a temporary would dangle past this line.
    auto stored_again = stored_entries(cat, r);
    const EntryRow& kept = stored_again.at({"Asimov\\fondation.mobi", "file"});
    EXPECT_EQ(kept.title, "Fondation");
    EXPECT_EQ(kept.title_source, "opf");
    EXPECT_EQ(kept.state, "available");
}

TEST_F(Library, ANewFileKnownThroughARowLeftByARelocationIsNotAdded) {
    // A stored row whose location does not follow from its path, as a relocation can leave: the
    // collection already holds the location of the file written below. The row is either one the
    // walk no longer finds, or one it finds again.
    const char* strays[] = {
        "INSERT INTO entries SELECT root_id, 'Old\\c.txt', 'Old', 'c.txt', 'Livres\\c.txt', kind, extension, "
        "size, modified, first_seen, title, author, state, title_source, author_source FROM entries "
        "WHERE root_id = ? AND relative = 'a.txt'",
        "UPDATE entries SET volume_path = 'Livres\\c.txt' WHERE root_id = ? AND relative = 'a.txt'",
    };
    // Each stray is tried on a fresh root: the folder is rebuilt and scanned, the row is altered,
    // c.txt is written and the root is scanned again. The root is removed at the end so that the
    // next stray starts with no rows.
    for (const char* stray : strays) {
        SCOPED_TRACE(stray);
        fs::remove_all(disk / "Livres");
        write_file(disk / "Livres" / "a.txt", "a");
        auto r = root(e / "Livres");
        sync(r);
        // The first stray copies a.txt's row under Old\c.txt, a path the walk will not find; the
        // second points a.txt's own row at Livres\c.txt.
        cat.connect([&](db::Connection& c) { c.execute(stray, {r}); });
        write_file(disk / "Livres" / "c.txt", "c");
        Summary second = sync(r);
        // The comparison still reports c.txt as a new file, but its location is already held, so
        // it is not added.
        EXPECT_TRUE(second.added.empty());
        EXPECT_EQ(second.new_files, (Locations{at("Livres\\c.txt")}));
        EXPECT_EQ(states(r).at("c.txt"), "available");
        remove_root(cat, collection, r);
    }
}

namespace {

// What a folder tree holds: (relative, kind) -> size, as the catalogue keys it.
using Snapshot = std::map<std::pair<std::string, std::string>, std::int64_t>;

// Names whose keys interleave in byte order: "a" < "a b" < "a.mobi" < "a\x" < "a0" < "aA" < "é";
// "A" beside "a" only where the file system tells them apart.
std::vector<std::string> tricky_names(const fs::path& folder) {
    std::vector<std::string> names{"a", "a b", "a.mobi", "a0", "aA", "b", "\xc3\xa9", "a-1", "x.mobi"};
    write_file(folder / "probe", "");
    // The probe shows whether the file system tells case apart; when PROBE is not found, A is
    // inserted just before b.
    if (!fs::exists(folder / "PROBE")) names.insert(names.begin() + 5, "A");
    fs::remove(folder / "probe");
    return names;
}

void fill(std::mt19937& random, const std::vector<std::string>& names, const fs::path& folder, int depth) {
    for (const auto& name : names) {
        // Rolls 0 and 1 skip the name. Roll 5 makes a folder and fills it while depth is below 3.
        // Any other roll writes a file of 0 to 4 bytes, so folders nest at most three levels below
        // the top.
        unsigned roll = random() % 6;
        if (roll < 2) continue;
        if (roll == 5 && depth < 3) {
            fs::create_directory(folder / name);
            fill(random, names, folder / name, depth + 1);
        } else {
            write_file(folder / name, std::string(random() % 5, 'x'));
        }
    }
}

// Deletes, rewrites, turns files into folders and back, and adds, anywhere in the tree.
void shake(std::mt19937& random, const std::vector<std::string>& names, const fs::path& folder, int depth) {
    for (const auto& name : names) {
        fs::path p = folder / name;
        // Rolls run from 0 to 9. A folder is removed on 0, replaced by a file on 1, and otherwise
        // shaken in turn. A file is removed on 0, grown on 1, or turned into a filled folder on 2
        // when below depth 3. An absent name is created on 0.
        unsigned roll = random() % 10;
        if (fs::is_directory(p)) {
            if (roll == 0) fs::remove_all(p);
            else if (roll == 1) fs::remove_all(p), write_file(p, "was a folder");
            else shake(random, names, p, depth + 1);
        } else if (fs::exists(p)) {
            if (roll == 0) fs::remove(p);
            // A rewrite always changes the size: the same size in another second would change
            // only the modification time, which the model here does not follow.
            else if (roll == 1) write_file(p, std::string(fs::file_size(p) + 1 + random() % 5, 'y'));
            else if (roll == 2 && depth < 3) fs::remove(p), fs::create_directory(p), fill(random, names, p, depth + 1);
        } else if (roll == 0) {
            write_file(p, "new");
        }
    }
}

// Keys match the catalogue's: the relative path joined with backslashes plus the kind, dir or
// file. Folders record size 0.
Snapshot snapshot(const fs::path& top) {
    Snapshot out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative;
        for (const auto& part : fs::relative(it->path(), top)) relative += (relative.empty() ? "" : "\\") + part.string();
        bool dir = it->is_directory();
        out[{relative, dir ? "dir" : "file"}] = dir ? 0 : std::int64_t(it->file_size());
    }
    return out;
}

}  // namespace

// The walk and the stored rows meet as two ordered streams: rows only in the walk, only stored,
// changed, turned from file to folder, under names whose keys interleave in byte order. Each round
// is checked against what the two snapshots of the tree say.
TEST_F(Library, RoundsOfChangesMatchTheTreeRowByRow) {
    // The seed is fixed, so every run builds and changes the same tree.
    std::mt19937 random(20261216);
    fs::path top = disk / "Livres";
    const auto names = tricky_names(disk);
    fill(random, names, top, 0);
    auto r = root(e / "Livres");
    // (relative, kind) -> (state, size, first_seen) as the catalogue should hold them
    std::map<std::pair<std::string, std::string>, std::tuple<std::string, std::int64_t, std::int64_t>> model;
    for (int round = 0; round < 6; ++round) {
        if (round > 0) shake(random, names, top, 0);
        Snapshot now = snapshot(top);
        Locations added, changed, missing;
        // Expected summaries come from the model before this round. A file not in it is added. A
        // file whose model row is missing or has another size is changed. A model file absent from
        // the tree and not already missing is missing.
        for (const auto& [key, size] : now) {
            if (key.second != "file") continue;
            auto found = model.find(key);
            if (found == model.end()) added.insert(at("Livres\\" + key.first));
            else if (std::get<0>(found->second) == "missing" || std::get<1>(found->second) != size)
                changed.insert(at("Livres\\" + key.first));
        }
        for (const auto& [key, row] : model)
            if (key.second == "file" && !now.count(key) && std::get<0>(row) != "missing")
                missing.insert(at("Livres\\" + key.first));

        Summary s = sync();
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(s.errors.empty());
        EXPECT_EQ(s.added, added);
        EXPECT_EQ(s.changed, changed);
        EXPECT_EQ(s.missing, missing);
        // Round 0 has no baseline, so nothing is compared and new_files is empty; afterwards the
        // new files equal the added ones.
        EXPECT_EQ(s.compared, round > 0);
        EXPECT_EQ(s.new_files, round > 0 ? added : Locations{});

        auto stored = stored_entries(cat, r);
        // Rows are never deleted. Everything is first marked missing, then what the tree holds now
        // becomes available with its size. A key seen for the first time takes first_seen from the
        // stored row and keeps it in later rounds.
        for (auto& [key, row] : model) std::get<0>(row) = "missing";
        for (const auto& [key, size] : now) {
            auto [it, fresh] = model.try_emplace(key, "available", size, 0);
            std::get<0>(it->second) = "available";
            std::get<1>(it->second) = size;
            if (fresh && stored.count(key)) std::get<2>(it->second) = stored.at(key).first_seen;
        }
        // Equal sizes plus the per-key checks mean the catalogue holds exactly the model's keys,
        // folders included.
        ASSERT_EQ(stored.size(), model.size());
        for (const auto& [key, row] : model) {
            ASSERT_TRUE(stored.count(key)) << key.first << " " << key.second;
            const EntryRow& got = stored.at(key);
            EXPECT_EQ(got.state, std::get<0>(row)) << key.first;
            // Size is checked only for available rows, since the model leaves a missing row's size
            // as it was.
            if (got.state == "available") {
                EXPECT_EQ(got.size, std::get<1>(row)) << key.first;
            }
            EXPECT_EQ(got.first_seen, std::get<2>(row)) << key.first;  // written once, never again
            EXPECT_EQ(got.volume_path, "Livres\\" + key.first);
            EXPECT_EQ(got.parent, parent_of(key.first));
        }
    }
}

// Unreadable folders at several depths: everything below them is in error, nothing is missing,
// and their lines come in the order of a depth-first walk that takes the last listed folder first.
TEST_F(Library, ErrorLinesFollowTheDepthFirstOrder) {
    fs::path top = disk / "Livres";
    for (const char* folder : {"A", "B", "C"}) {
        write_file(top / folder / "Ferme" / "x.txt", "x");
        write_file(top / folder / "ok.txt", "o");
        write_file(top / folder / "Sous" / "Ferme" / "y.txt", "y");
    }
    write_file(top / "Ferme" / "z.txt", "z");
    auto r = root(e / "Livres");
    sync();
    std::vector<fs::path> refused;
    for (const auto& item : fs::recursive_directory_iterator(top))
        if (item.path().filename() == "Ferme") refused.push_back(item.path());
    for (const auto& folder : refused) fake.refuse_listing(folder, EACCES);

    // The order a depth-first walk over a stack meets the refused folders, listings as the system gives them.
    std::vector<std::string> expected;
    // A refused Ferme is recorded and not opened. Other folders push their subfolders in listing
    // order, and popping from the back takes the last one first.
    std::vector<fs::path> stack{top};
    while (!stack.empty()) {
        fs::path folder = stack.back();
        stack.pop_back();
        if (folder.filename() == "Ferme") {
            expected.push_back(fs::relative(folder, top).generic_string());
            continue;
        }
        for (const auto& item : fs::directory_iterator(folder))
            if (item.is_directory()) stack.push_back(item.path());
    }
    Summary s = sync();
    ASSERT_EQ(s.errors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string relative = expected[i];
        // The walk above yields forward slashes, while error lines use backslashes.
        std::replace(relative.begin(), relative.end(), '/', '\\');
        EXPECT_EQ(s.errors[i].str().rfind((e / "Livres").string() + " \u2014 " + relative + " \u2014 ", 0), 0u)
            << s.errors[i];
    }
    EXPECT_TRUE(s.missing.empty());
    auto st = states(r);
    for (const char* key : {"A\\Ferme", "A\\Ferme\\x.txt", "B\\Sous\\Ferme\\y.txt", "Ferme\\z.txt"})
        EXPECT_EQ(st.at(key), "error") << key;
    // B\Sous\Ferme is itself refused, so it is in error, while C\Sous and A\ok.txt stay available.
    for (const char* key : {"A\\ok.txt", "C\\Sous", "B\\Sous\\Ferme"})
        EXPECT_EQ(st.at(key), key == std::string("B\\Sous\\Ferme") ? "error" : "available") << key;
}

// The packed set against a plain one, through inserts in and out of order, erasures and merges.
TEST(LocationSetTest, BehavesAsASetOfPairs) {
    std::mt19937 random(7);
    // Three volume names, not in sorted order, and paths drawn from 200 numbers with up to two z
    // suffixes. The same locations therefore recur and are erased and inserted again.
    const char* volumes[] = {"\\\\?\\volume{b}\\", "\\\\?\\volume{a}\\", "\\\\?\\volume{c}\\"};
    auto any = [&]() -> FileLocation {
        return {volumes[random() % 3], "p\\" + std::to_string(random() % 200) + std::string(random() % 3, 'z')};
    };
    LocationSet packed, other;
    std::set<FileLocation> plain, plain_other;
    for (int i = 0; i < 2000; ++i) {
        FileLocation l = any();
        // Roll 0 erases, roll 1 fills the side set, and rolls 2 to 4 insert. After each step,
        // membership must agree with the plain set.
        switch (random() % 5) {
            case 0:
                EXPECT_EQ(packed.erase(l), plain.erase(l));
                break;
            case 1:
                other.insert(l);
                plain_other.insert(l);
                break;
            default:
                EXPECT_EQ(packed.insert(l), plain.insert(l).second);
        }
        EXPECT_EQ(packed.contains(l), plain.count(l) > 0);
        // Every 500 steps the side set is merged into the packed one, and the merge must leave the
        // side set empty.
        if (i % 500 == 499) {
            packed.merge(other);
            plain.insert(plain_other.begin(), plain_other.end());
            plain_other.clear();
            EXPECT_TRUE(other.empty());
        }
    }
    // erase_if passes volume and path as views. Both predicates remove locations whose volume
    // sorts before the bound and whose path is longer than five bytes.
    packed.erase_if([](std::string_view volume, std::string_view path) { return volume < "\\\\?\\volume{b" && path.size() > 5; });
    std::erase_if(plain, [](const FileLocation& l) { return l.first < "\\\\?\\volume{b" && l.second.size() > 5; });
    EXPECT_EQ(packed.size(), plain.size());
    // Converting to a std::set and iterating directly must both give the plain set's contents in
    // its order.
    EXPECT_EQ(std::set<FileLocation>(packed), plain);
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), plain.begin(), plain.end()));
    // The copy is independent: inserting into it makes the two differ, and erasing that location
    // makes them equal again.
    LocationSet copy = packed;
    copy.insert("\\\\?\\volume{a}\\", "added after the copy");
    EXPECT_FALSE(copy == packed);
    EXPECT_TRUE(copy.erase({"\\\\?\\volume{a}\\", "added after the copy"}));
    EXPECT_TRUE(copy == packed);
}

// Rows are held packed until written: times before 1970, long paths and paths sharing most of
// their bytes come back as they were.
TEST_F(Library, PackedRowsKeepTheirFields) {
    fs::path deep = disk / "Livres";
    // Twelve nested folders with long names push the relative path past 300 bytes.
    for (int i = 0; i < 12; ++i) deep /= "Dossier au nom assez long " + std::to_string(i);
    write_file(deep / "a.txt", "a");
    write_file(deep / "b.txt", std::string(300, 'b'));
    // 1960 lies before the epoch, so the stored modification time is a negative count of
    // nanoseconds.
    const std::chrono::sys_seconds before_1970{std::chrono::sys_days{std::chrono::year{1960} / 3 / 1}};
    fs::last_write_time(deep / "a.txt", std::chrono::file_clock::from_sys(before_1970));
    auto r = root(e / "Livres");
    sync();
    auto stored = stored_entries(cat, r);
    std::string relative = fs::relative(deep, disk / "Livres").string();
    std::replace(relative.begin(), relative.end(), '/', '\\');
    ASSERT_GT(relative.size(), 300u);
    const EntryRow& a = stored.at({relative + "\\a.txt", "file"});
    EXPECT_EQ(a.modified, std::chrono::nanoseconds(before_1970.time_since_epoch()).count());
    EXPECT_EQ(a.name, "a.txt");
    EXPECT_EQ(a.parent, relative);
    const EntryRow& b = stored.at({relative + "\\b.txt", "file"});
    EXPECT_EQ(b.size, 300);
    EXPECT_EQ(b.volume_path, "Livres\\" + relative + "\\b.txt");
    // Fourteen rows: the twelve folders and the two files.
    EXPECT_EQ(stored.size(), 14u);
}
