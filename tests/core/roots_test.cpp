// Source roots over scripted volumes: the catalogue lives on the disk mounted as E:.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/store/works.hpp"
#include "core/windows/volumes.hpp"
#include "support/fake_volumes.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::FakeVolumes;
using ombrelis::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Reduces a Failure to the key of its message when it carries one, and to its what() text
// otherwise, so expectations compare message keys rather than rendered sentences.
std::string key_of(const Failure& f) { return f.message() ? f.message()->key() : std::string(f.what()); }

// Runs f and turns the outcome into one string: "ok" on return, "<state> <key>" for a
// SourceProblem, "unique" for a uniqueness violation, "database <what>" for any other
// DatabaseError, or the bare key for another Failure. Handlers are tried in order, so the specific
// ones must stay ahead of Failure. An exception of any other type escapes to the test.
template <typename F>
std::string failure_of(F&& f) {
    try {
        f();
        return "ok";
    } catch (const SourceProblem& p) {
        return p.state() + " " + key_of(p);
    } catch (const DatabaseError& e) {
        return e.is_uniqueness_violation() ? "unique" : "database " + std::string(e.what());
    } catch (const Failure& e) {
        return key_of(e);
    }
}

// Members are built in declaration order. The temporary folder feeds the fake volumes, two volumes
// are added, and E: names a drive path. The catalogue file goes inside the first volume's
// contents, so every root added under E: lies on the volume that holds the catalogue.
struct RootsTest : ::testing::Test {
    TempDir dir;
    FakeVolumes fake{dir.path()};
    std::string disk = fake.add_volume();
    std::string other_disk = fake.add_volume();
    fs::path e = fake.drive("E");
    Catalogue cat{fake.contents(disk) / "AppData" / "Carvenne" / "catalogue.sqlite3"};
    // Created together with the catalogue, so each test starts with one collection, which the
    // helpers below read and write.
    std::int64_t books = create_collection(cat, "Livres", "books");

    // The folders exist on the volume before E: is mounted on it, so add_root can locate E:\Livres
    // and E:\Films. AppData\Autre sits beside the catalogue's folder.
    RootsTest() {
        for (const char* folder : {"Livres/SF", "Films", "AppData/Autre"})
            fs::create_directories(fake.contents(disk) / folder);
        fake.mount(e, disk);
    }

    // Searches only the books collection, so a removed root, or one of another collection, throws
    // instead of returning a default row.
    RootRow row(std::int64_t id) {
        for (const auto& r : roots(cat, books))
            if (r.id == id) return r;
        throw std::runtime_error("no root " + std::to_string(id));
    }
    // Writes state and revision straight into the roots table, outside the store, so a test can
    // stage pairs that no operation produces by itself.
    void set(std::int64_t id, const std::string& state, std::int64_t revision) {
        cat.connect([&](db::Connection& c) {
            c.execute("UPDATE roots SET state = ?, revision = ? WHERE id = ?", {state, revision, id});
        });
    }
    // Inserts a raw entry row, splitting parent and name at the last backslash:
    // "SF\Asimov\fondation.epub" gives parent "SF\Asimov" and name "fondation.epub", and "a.epub"
    // gives parent "" and name "a.epub". Size 7, modified 70, title T, author A and the opf
    // sources are fixed. Folders get an empty extension and files get epub, and the removal tests
    // check that these values travel unchanged.
    void entry(std::int64_t root, const std::string& relative, const std::string& volume_path, const std::string& kind,
               const std::string& state, std::int64_t first_seen) {
        std::string parent = relative.rfind('\\') == std::string::npos ? "" : relative.substr(0, relative.rfind('\\'));
        // With no backslash, rfind returns npos and the name starts at 0; otherwise it starts one
        // past the separator.
        std::string name = relative.substr(relative.rfind('\\') == std::string::npos ? 0 : relative.rfind('\\') + 1);
        cat.connect([&](db::Connection& c) {
            c.execute(
                "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified,"
                " first_seen, title, author, state, title_source, author_source)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, 7, 70, ?, 'T', 'A', ?, 'opf', 'opf')",
                {root, relative, parent, name, volume_path, kind, kind == "dir" ? "" : "epub", first_seen, state});
        });
    }
    // The root's entries as "relative|kind|state|first_seen|volume_path".
    std::vector<std::string> entries_of(std::int64_t root) {
        // Ordering by relative and then kind gives a deterministic vector, so a whole list can be
        // compared in one expectation.
        return cat.connect([&](db::Connection& c) {
            auto s = c.prepare(
                "SELECT relative, kind, state, first_seen, volume_path, size, title FROM entries WHERE root_id = ?"
                " ORDER BY relative, kind");
            s.bind({root});
            std::vector<std::string> out;
            while (s.step())
                out.push_back(s.text(0) + "|" + s.text(1) + "|" + s.text(2) + "|" + std::to_string(s.integer(3)) +
                              "|" + s.text(4));
            return out;
        });
    }
    // query_integer yields an optional that is dereferenced here, so the catalogue_ids row for
    // roots must already exist. Tests read it to see whether a refused insert used up an id.
    std::int64_t root_counter() {
        return *cat.connect(
            [](db::Connection& c) { return c.query_integer("SELECT last_id FROM catalogue_ids WHERE kind = 'roots'"); });
    }
};

}  // namespace

// From the table, the next revision is the largest value strictly below min(revision, 0) that is
// odd when the baseline is kept and even when it is not. So 5 and 0 both give -1 or -2, -2 gives
// -3 with a baseline and -4 without, and -3 gives -5 or -4.
TEST(RootRevisions, BaselineAndNextRevision) {
    struct Case {
        std::int64_t revision;
        bool baseline;
        std::int64_t next;
    };
    for (const auto& c : std::vector<Case>{{0, false, -2}, {0, true, -1}, {5, false, -2}, {5, true, -1},
                                           {-1, false, -2}, {-1, true, -3}, {-2, false, -4}, {-2, true, -3},
                                           {-3, false, -4}, {-3, true, -5}})
        EXPECT_EQ(next_root_revision(c.revision, c.baseline), c.next) << c.revision << " " << c.baseline;

    // Builds a row with only state and revision set, the two fields these has_baseline cases vary.
    auto root = [](std::string state, std::int64_t revision) {
        RootRow r;
        r.state = std::move(state);
        r.revision = revision;
        return r;
    };
    // Here an odd negative revision gives a baseline and an even one does not. At revision 0 the
    // answer depends on the state, and for an offline root also on the second argument.
    EXPECT_TRUE(has_baseline(root("partial", -3), false));  // -3 is odd
    EXPECT_FALSE(has_baseline(root("available", -4), true));
    EXPECT_TRUE(has_baseline(root("available", 0), false));
    EXPECT_FALSE(has_baseline(root("partial", 0), true));
    EXPECT_TRUE(has_baseline(root("offline", 0), true));
    EXPECT_FALSE(has_baseline(root("offline", 0), false));
    EXPECT_FALSE(has_baseline(root("new", 0), false));
}

// A new root records the path as given, the volume it was found on and its folder relative to that
// volume, with state "new" and revision 0.
TEST_F(RootsTest, AddStoresTheLocatedIdentity) {
    auto id = add_root(cat, books, e / "Livres", fake);
    auto rows = roots(cat, books);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].collection_id, books);
    EXPECT_EQ(rows[0].path, (e / "Livres").string());
    EXPECT_EQ(rows[0].volume, disk);
    EXPECT_EQ(rows[0].relative, "Livres");
    EXPECT_EQ(rows[0].state, "new");
    EXPECT_EQ(rows[0].revision, 0);
    // Root ids come from one counter, so the next add returns the previous id plus one.
    EXPECT_EQ(add_root(cat, books, e / "Films", fake), id + 1);
    EXPECT_EQ(roots(cat, books).back().relative, "Films");
    // An unknown collection id is not an error for roots; it simply lists nothing.
    EXPECT_TRUE(roots(cat, books + 100).empty());
}

TEST_F(RootsTest, AddRefusals) {
    // The drive holding the catalogue, and its folders on the way, contain it; a sibling does not.
    EXPECT_EQ(failure_of([&] { add_root(cat, books, e, fake); }), "ce_dossier_contient_les_donnees_de_lapplication");
    EXPECT_EQ(failure_of([&] { add_root(cat, books, e / "AppData", fake); }),
              "ce_dossier_contient_les_donnees_de_lapplication");
    EXPECT_EQ(failure_of([&] { add_root(cat, books, e / "AppData" / "Carvenne", fake); }),
              "ce_dossier_contient_les_donnees_de_lapplication");
    // AppData\Autre shares the AppData parent with the catalogue's folder but does not contain it,
    // so it is accepted.
    EXPECT_EQ(failure_of([&] { add_root(cat, books, e / "AppData" / "Autre", fake); }), "ok");
    // The whole of another disk is fine.
    fake.mount(fake.drive("F"), other_disk);
    EXPECT_EQ(failure_of([&] { add_root(cat, books, fake.drive("F"), fake); }), "ok");
    // Locating failures reach the caller as they are.
    EXPECT_EQ(failure_of([&] { add_root(cat, books, e / "Absent", fake); }),
              "offline le_dossier_source_est_introuvable");
    // Only the AppData\Autre and F: roots were added; each refusal above left nothing behind.
    EXPECT_EQ(roots(cat, books).size(), 2u);

    // The same folder through a mount folder of the same disk: already there; the counter is kept.
    auto first = add_root(cat, books, e / "Livres", fake);
    fs::create_directories(fake.contents(other_disk) / "mnt");
    fake.mount(fake.drive("F") / "mnt", disk);
    std::int64_t before = root_counter();
    EXPECT_EQ(failure_of([&] { add_root(cat, books, fake.drive("F") / "mnt" / "Livres", fake); }), "unique");
    // The refused insert does not advance the roots counter, so ids stay contiguous after a
    // duplicate.
    EXPECT_EQ(root_counter(), before);
    // In another collection it is welcome; a collection deleted meanwhile is refused.
    auto films = create_collection(cat, "Films", "movies");
    // The same located folder is accepted in another collection. It gets a later id than the books
    // root and keeps the path text it was added through.
    EXPECT_GT(add_root(cat, films, fake.drive("F") / "mnt" / "Livres", fake), first);
    EXPECT_EQ(roots(cat, films)[0].path, (fake.drive("F") / "mnt" / "Livres").string());
    // A collection id that does not exist surfaces as a DatabaseError that is not a uniqueness
    // violation. Only the "database " prefix is compared, because the rest is the database's own
    // wording.
    EXPECT_EQ(failure_of([&] { add_root(cat, books + 1000, e / "Films", fake); }).substr(0, 9), "database ");
}

// The disk moves from E: to F:, and each case stages a state and revision and then relocates. Each
// case expects the state reset to "new", the new path, and one step of next_root_revision, with
// the baseline decided by the staged pair.
TEST_F(RootsTest, RelocateKeepsTheBaselineMarkAndRefusesStaleRows) {
    auto id = add_root(cat, books, e / "Livres", fake);
    // One entry makes the root non-empty, which the offline case at revision 0 needs in order to
    // count as having a baseline.
    entry(id, "a.epub", "Livres\\a.epub", "file", "available", 1);
    fake.unmount(e);
    fs::path f = fake.drive("F");
    fake.mount(f, disk);
    struct Case {
        std::string state;
        std::int64_t revision;
        std::int64_t next;
    };
    // Traced: available -3 has a baseline and goes to -5, available -2 has none and goes to -4,
    // offline 0 with an entry goes to -1, and partial 0 goes to -2.
    for (const auto& c : std::vector<Case>{{"available", -3, -5}, {"available", -2, -4}, {"offline", 0, -1},
                                           {"partial", 0, -2}}) {
        set(id, c.state, c.revision);
        relocate(cat, row(id), f / "Livres", fake);
        auto moved = row(id);
        EXPECT_EQ(moved.revision, c.next) << c.state << " " << c.revision;
        EXPECT_EQ(moved.state, "new");
        EXPECT_EQ(moved.path, (f / "Livres").string());
    }
    // With no entries, an offline root never scanned has no baseline.
    cat.connect([&](db::Connection& c) { c.execute("DELETE FROM entries"); });
    set(id, "offline", 0);
    // Offline at revision 0 with no entries has no baseline, so the revision steps from 0 to -2.
    relocate(cat, row(id), f / "Livres", fake);
    EXPECT_EQ(row(id).revision, -2);

    // A row read before a scan of the same root: refused, nothing changed.
    RootRow stale = row(id);
    set(id, "available", -3);
    EXPECT_EQ(failure_of([&] { relocate(cat, stale, f / "Livres", fake); }), "la_source_a_change_dans_une_autre_instance");
    EXPECT_EQ(row(id).state, "available");
    EXPECT_EQ(row(id).revision, -3);
    // Only the same folder of the same volume is accepted.
    EXPECT_EQ(failure_of([&] { relocate(cat, row(id), f / "Films", fake); }),
              "relocate la_source_a_change_relocalisez_le_dossier");
    EXPECT_EQ(row(id).revision, -3);
}

// Entries of r1 below SF move to r2 with the "SF\" prefix removed, so "SF\Asimov" becomes
// "Asimov". The SF folder row, which is r2's top, and roman.epub, which lies outside SF, are
// dropped. For dune.epub the row already in r2 wins, so first_seen is 20 rather than r1's 30.
TEST_F(RootsTest, RemovingAnEnclosingRootHandsItsEntriesToTheNestedOne) {
    auto r1 = add_root(cat, books, e / "Livres", fake);
    auto r2 = add_root(cat, books, e / "Livres" / "SF", fake);
    set(r1, "available", -1);
    entry(r1, "SF", "Livres\\SF", "dir", "available", 10);
    entry(r1, "SF\\Asimov", "Livres\\SF\\Asimov", "dir", "available", 11);
    entry(r1, "SF\\Asimov\\fondation.epub", "Livres\\SF\\Asimov\\fondation.epub", "file", "available", 12);
    entry(r1, "SF\\dune.epub", "Livres\\SF\\dune.epub", "file", "available", 30);
    entry(r1, "roman.epub", "Livres\\roman.epub", "file", "available", 13);
    entry(r2, "dune.epub", "Livres\\SF\\dune.epub", "file", "available", 20);  // r2's own copy is kept
    // Roots of another collection or another volume are never touched.
    auto other = create_collection(cat, "Autre");
    // r3 has the same folder in another collection and r4 has the same relative folder on another
    // volume; neither may receive r1's entries.
    auto r3 = add_root(cat, other, e / "Livres" / "SF", fake);
    fake.mount(fake.drive("F"), other_disk);
    fs::create_directories(fake.contents(other_disk) / "Livres" / "SF");
    auto r4 = add_root(cat, books, fake.drive("F") / "Livres" / "SF", fake);

    remove_root(cat, books, r1);
    EXPECT_EQ(entries_of(r2), (std::vector<std::string>{
                                  "Asimov|dir|available|11|Livres\\SF\\Asimov",
                                  "Asimov\\fondation.epub|file|available|12|Livres\\SF\\Asimov\\fondation.epub",
                                  "dune.epub|file|available|20|Livres\\SF\\dune.epub",
                              }));
    EXPECT_TRUE(entries_of(r1).empty());
    EXPECT_TRUE(entries_of(r3).empty());
    EXPECT_TRUE(entries_of(r4).empty());
    // r2 and r4 remain in books, in that order.
    auto left = roots(cat, books);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, r2);
    // Removing a root that is already gone fails with a message key instead of doing nothing.
    EXPECT_EQ(failure_of([&] { remove_root(cat, books, r1); }), "cette_racine_nexiste_plus");
    // r3 exists but belongs to another collection, so through books it is treated as absent and is
    // kept.
    EXPECT_EQ(failure_of([&] { remove_root(cat, books, r3); }), "cette_racine_nexiste_plus");
    EXPECT_EQ(roots(cat, other).size(), 1u);
}

// Entries of r2 move into r1 with "SF\" put in front of each relative path. r2 is offline, so its
// available entries arrive as error, while partial and missing entries keep their state. r1's own
// dune.epub, a different file, stays beside SF\dune.epub.
TEST_F(RootsTest, RemovingANestedRootHandsItsEntriesToTheEnclosingOne) {
    auto r1 = add_root(cat, books, e / "Livres", fake);
    auto r2 = add_root(cat, books, e / "Livres" / "SF", fake);
    set(r2, "offline", -1);  // what it saw is not confirmed
    entry(r2, "Asimov", "Livres\\SF\\Asimov", "dir", "available", 40);
    entry(r2, "Asimov\\Cycle", "Livres\\SF\\Asimov\\Cycle", "dir", "partial", 41);
    entry(r2, "Asimov\\Cycle\\robots.epub", "Livres\\SF\\Asimov\\Cycle\\robots.epub", "file", "available", 42);
    entry(r2, "Perdus\\vieux.epub", "Livres\\SF\\Perdus\\vieux.epub", "file", "missing", 5);
    entry(r2, "dune.epub", "Livres\\SF\\dune.epub", "file", "available", 3);
    entry(r1, "dune.epub", "Livres\\dune.epub", "file", "available", 1);  // another file, same name

    remove_root(cat, books, r2);
    // SF is made (error, first_seen of the first entry met below it); missing entries make no folder.
    EXPECT_EQ(entries_of(r1),
              (std::vector<std::string>{
                  "SF|dir|error|40|Livres\\SF",
                  "SF\\Asimov|dir|error|40|Livres\\SF\\Asimov",
                  "SF\\Asimov\\Cycle|dir|partial|41|Livres\\SF\\Asimov\\Cycle",
                  "SF\\Asimov\\Cycle\\robots.epub|file|error|42|Livres\\SF\\Asimov\\Cycle\\robots.epub",
                  "SF\\Perdus\\vieux.epub|file|missing|5|Livres\\SF\\Perdus\\vieux.epub",
                  "SF\\dune.epub|file|error|3|Livres\\SF\\dune.epub",
                  "dune.epub|file|available|1|Livres\\dune.epub",
              }));
    // Other columns travel unchanged.
    auto copied = cat.connect([&](db::Connection& c) {
        // Joining the other columns in SQL checks in one comparison that name, extension, size,
        // modified, title, author and title source are copied, and that parent gains the SF
        // prefix.
        return *c.query_text(
            "SELECT name || '|' || extension || '|' || size || '|' || modified || '|' || title || '|' || author || '|'"
            " || title_source || '|' || parent FROM entries WHERE root_id = ? AND relative = ?",
            {r1, "SF\\Asimov\\Cycle\\robots.epub"});
    });
    EXPECT_EQ(copied, "robots.epub|epub|7|70|T|A|opf|SF\\Asimov\\Cycle");
}

// The enclosing root last saw the nested root's folder missing (it was away during that scan): the
// files handed over must still be reachable in the source tree.
TEST_F(RootsTest, FilesHandedToAFolderTheEnclosingRootSawMissingStayReachable) {
    auto r1 = add_root(cat, books, e / "Livres", fake);
    auto r2 = add_root(cat, books, e / "Livres" / "SF", fake);
    set(r1, "available", -1);
    set(r2, "available", -1);
    // r1 holds SF and two subfolders as missing, so these rows would hide robots.epub if their
    // state stayed as it is.
    entry(r1, "SF", "Livres\\SF", "dir", "missing", 1);
    entry(r1, "SF\\Asimov", "Livres\\SF\\Asimov", "dir", "missing", 1);
    entry(r1, "SF\\Vide", "Livres\\SF\\Vide", "dir", "missing", 1);
    entry(r2, "Asimov", "Livres\\SF\\Asimov", "dir", "available", 40);
    entry(r2, "Asimov\\robots.epub", "Livres\\SF\\Asimov\\robots.epub", "file", "available", 42);

    remove_root(cat, books, r2);
    auto listed = [&](const std::string& parent) {
        std::vector<std::string> out;
        for (const auto& d : directories(cat, r1, parent)) out.push_back(d.relative + "|" + d.state);
        return out;
    };
    // directories leaves missing folders out. SF and SF\Asimov are listed only because they became
    // error, while Vide stays missing.
    EXPECT_EQ(listed(""), std::vector<std::string>{"SF|error"});
    EXPECT_EQ(listed("SF"), std::vector<std::string>{"SF\\Asimov|error"});  // Vide holds nothing handed over
    // Sorted by relative, the third row is the file. It keeps r2's available state and first_seen
    // 42.
    EXPECT_EQ(entries_of(r1)[2], "SF\\Asimov\\robots.epub|file|available|42|Livres\\SF\\Asimov\\robots.epub");
}

// A root at the top of a volume has relative "", so every other root on that volume lies inside
// it. whole's Livres\a.epub arrives in part as a.epub, while the Livres folder row, which is
// part's top, and b.epub, which lies outside, are dropped. whole being partial does not turn the
// file to error.
TEST_F(RootsTest, AVolumeRootEnclosesEveryRootOfItsVolume) {
    fake.mount(fake.drive("F"), other_disk);
    fs::create_directories(fake.contents(other_disk) / "Livres");
    auto whole = add_root(cat, books, fake.drive("F"), fake);
    auto part = add_root(cat, books, fake.drive("F") / "Livres", fake);
    set(whole, "partial", -2);
    entry(whole, "Livres", "Livres", "dir", "available", 1);
    entry(whole, "Livres\\a.epub", "Livres\\a.epub", "file", "available", 2);
    entry(whole, "b.epub", "b.epub", "file", "available", 3);
    remove_root(cat, books, whole);
    EXPECT_EQ(entries_of(part), (std::vector<std::string>{"a.epub|file|available|2|Livres\\a.epub"}));

    // Re-adding F: gives a root that receives part's entries in the other direction. Livres is
    // created as a folder with first_seen 2, taken from a.epub, the first entry met below it.
    // Because part is still new, every entry handed over arrives as error.
    auto again = add_root(cat, books, fake.drive("F"), fake);
    entry(part, "c.epub", "Livres\\c.epub", "file", "available", 4);
    remove_root(cat, books, part);  // never scanned since added: nothing it holds is confirmed
    EXPECT_EQ(entries_of(again), (std::vector<std::string>{"Livres|dir|error|2|Livres",
                                                           "Livres\\a.epub|file|error|2|Livres\\a.epub",
                                                           "Livres\\c.epub|file|error|4|Livres\\c.epub"}));
}

// directories returns one level of folders under a parent. The missing c, the file d.epub and the
// deeper b\x are left out of the top level. Names come in case-folded order: A before a, and é
// after b.
TEST_F(RootsTest, DirectoriesOneLevelInFoldedOrder) {
    auto id = add_root(cat, books, e / "Livres", fake);
    for (const char* name : {"b", "A", "a", "é"}) entry(id, name, std::string("Livres\\") + name, "dir", "available", 1);
    entry(id, "c", "Livres\\c", "dir", "missing", 1);
    entry(id, "d.epub", "Livres\\d.epub", "file", "available", 1);
    entry(id, "b\\x", "Livres\\b\\x", "dir", "partial", 1);
    std::vector<std::string> top;
    for (const auto& d : directories(cat, id, "")) top.push_back(d.relative + ":" + d.name + ":" + d.state);
    EXPECT_EQ(top, (std::vector<std::string>{"A:A:available", "a:a:available", "b:b:available", "é:é:available"}));
    // Asking with parent b returns its child folder, with the partial state kept.
    auto below = directories(cat, id, "b");
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].relative, "b\\x");
    EXPECT_EQ(below[0].state, "partial");
}

// Another instance writing at the same moment (saving a column width, say) holds SQLite's own
// write lock for a while: every writer waits for it instead of failing with "database is locked".
TEST_F(RootsTest, EveryWriterWaitsWhileAnotherConnectionWrites) {
    auto root = add_root(cat, books, e / "Livres", fake);
    auto films = add_root(cat, books, e / "Films", fake);
    entry(root, "a.epub", "Livres\\a.epub", "file", "available", 1);
    // Opens a second connection that takes SQLite's write lock with BEGIN IMMEDIATE and writes a
    // row, then a thread commits it after 300 ms. The writer under test runs meanwhile and must
    // return normally. The thread is joined before the connection goes out of scope, because the
    // thread uses it by reference.
    auto while_held = [&](const char* what, const std::function<void()>& writer) {
        db::Connection other = cat.open_connection();
        other.begin_immediate();
        other.execute("INSERT INTO ui_preferences (name, value) VALUES ('other', ?) "
                      "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                      {std::string(what)});
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.commit();
        });
        std::string result = failure_of(writer);
        release.join();
        EXPECT_EQ(result, "ok") << what;
    };
    // Writers run in an order where each uses what an earlier one made: romans, the tag and the
    // work are set by the creating calls before the rename, classify and delete calls that need
    // them.
    std::int64_t romans = 0;
    while_held("create_collection", [&] { romans = create_collection(cat, "Romans"); });
    while_held("rename_collection", [&] { rename_collection(cat, romans, "Récits"); });
    while_held("move_collection", [&] { move_collection(cat, romans, "music"); });
    while_held("add_root", [&] { add_root(cat, romans, e / "Films", fake); });
    while_held("relocate, revision 0", [&] { relocate(cat, row(root), e / "Livres", fake); });
    while_held("relocate, revision below 0", [&] { relocate(cat, row(root), e / "Livres", fake); });
    // Only films is synchronized and then removed, so the Livres root and its entries stay for the
    // tag and work calls below.
    while_held("synchronize", [&] { synchronize(cat, books, films, nullptr, fake); });
    while_held("remove_root", [&] { remove_root(cat, books, films); });
    while_held("delete_collection", [&] { delete_collection(cat, romans); });
    while_held("set_extension_filter", [&] { set_extension_filter(cat, books, ExtensionSet{"epub"}); });
    while_held("save_results_view", [&] { save_results_view(cat, "mosaic", true); });
    while_held("save_ui_language", [&] { save_ui_language(cat, "en"); });
    while_held("save_text_offset", [&] { save_text_offset(cat, 2); });
    while_held("save_groups_enabled", [&] { save_groups_enabled(cat, true); });
    while_held("save_column_widths", [&] { save_column_widths(cat, {{"nom", 120}}); });
    // Tags, favourites and works.
    entry(root, "b.epub", "Livres\\b.epub", "file", "available", 1);
    Selection both = {{disk, "Livres\\a.epub"}, {disk, "Livres\\b.epub"}};
    std::optional<std::int64_t> tag;
    while_held("change_tag", [&] { tag = change_tag(cat, "books", "SF"); });
    while_held("change_tag, renaming", [&] { change_tag(cat, "books", "Science-fiction", tag); });
    while_held("classify", [&] { classify(cat, "books", both, {{*tag, true}}, {"Classiques"}); });
    while_held("set_favorites", [&] { set_favorites(cat, "books", both, true); });
    std::int64_t work = 0;
    // preview_work is called inside the writer, so its read also runs while the other connection
    // holds the lock.
    while_held("combine_work", [&] { work = combine_work(cat, "Dune", both, {}, std::nullopt, preview_work(cat, both, {})); });
    while_held("classify_work", [&] { classify_work(cat, work, {{*tag, true}}, {}); });
    while_held("remove_work_member", [&] { remove_work_member(cat, work, both[0]); });
    while_held("delete_tag", [&] { delete_tag(cat, "books", *tag); });
    // Revision -3 is two steps of next_root_revision from 0, matching the two relocations that
    // went through under the lock.
    EXPECT_EQ(row(root).revision, -3);
}
