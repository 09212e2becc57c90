// The duplicate check on real files of a temporary folder, through the running system's volumes:
// groups, aliases, issues of every category, files changed at precise moments through the
// progress callback, cancellation, and the write lock held for the whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/duplicates/duplicates.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

using ombrelis::testing::make_link;

using namespace ombrelis;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Converts a path to the UTF-8 string form that candidate rows and expected full paths are
// compared in.
std::string text(const fs::path& path) { return path_utf8(path); }

// One progress call as the check made it: the phase's message key, then the count done out of the
// phase's total.
struct Report {
    std::string phase;
    std::int64_t done, total;
};

// Fixture with two empty source folders A and B in a temporary directory. It also holds the cancel
// flag handed to every check and a log of all progress reports. `on_report` lets a test act at a
// chosen report, for example editing or removing files between phases.
struct Tree : ::testing::Test {
    TempDir dir;
    fs::path a = dir / "A";
    fs::path b = dir / "B";
    // Shared with the check: a test sets it to true from `on_report`, and the run then throws
    // `Cancelled`.
    CancelFlag cancel{false};
    std::vector<Report> reports;
    std::function<void(const Report&)> on_report;

    // Loads the project's messages before any check builds a `Message`, whose keys the tests read.
    Tree() {
        ombrelis::testing::load_project_messages();
        fs::create_directories(a);
        fs::create_directories(b);
    }

    // A candidate row for a file of a source folder, as the catalogue would give it.
    CandidateRow row(const fs::path& folder, const std::string& relative, const std::string& collection = "Livres") {
        // Splits the source folder into its volume and its path relative to that volume, as the
        // catalogue stores them.
        Location root = locate(folder);
        CandidateRow r;
        // The name is what follows the last backslash, or the whole string when there is none:
        // "through\\linked.txt" gives "linked.txt", and "b.bin" stays "b.bin".
        r.name = relative.substr(relative.rfind('\\') == std::string::npos ? 0 : relative.rfind('\\') + 1);
        r.relative = relative;
        r.volume = root.volume;
        r.root_relative = root.relative;
        // A root at the top of its volume has the relative path ".", so the file's own relative
        // path is used as is. Otherwise the two are joined with a backslash: a root "x\\A" and
        // "b.bin" give "x\\A\\b.bin".
        r.volume_path = root.relative == "." ? relative : root.relative + "\\" + relative;
        r.root_path = text(folder);
        r.collection_name = collection;
        r.full_path = full_path(r.root_path, relative);
        return r;
    }
    // Every report is logged before `on_report` sees it, so a hook reading `reports.back()` gets
    // the current report.
    Result run(const std::vector<CandidateRow>& rows) {
        DuplicateCheck check(cancel, [&](const Message& phase, std::int64_t done, std::int64_t total) {
            reports.push_back({phase.key(), done, total});
            if (on_report) on_report(reports.back());
        });
        return check.run(rows);
    }
    // The total each phase announced.
    std::map<std::string, std::int64_t> totals() const {
        // Later reports of a phase overwrite earlier ones, so each phase keeps the last total it
        // announced.
        std::map<std::string, std::int64_t> out;
        for (const auto& r : reports) out[r.phase] = r.total;
        return out;
    }
};

// One list per group, in the result's order, holding the names of its copies. The expected lists
// in the tests therefore also check the sort order.
std::vector<std::vector<std::string>> names(const Result& result) {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : result.groups) {
        out.emplace_back();
        for (const auto& copy : group) out.back().push_back(copy.row.name);
    }
    return out;
}

std::map<std::string, std::string> issues(const Result& result) {
    // Keyed by name, so two issues with the same name would keep only the last category. The
    // aliased case expects exactly one entry and also checks the issue count.
    std::map<std::string, std::string> out;
    for (const auto& issue : result.issues) out[issue.row.name] = issue.category;
    return out;
}

std::string blocks(char fill, std::size_t size) { return std::string(size, fill); }

// Rewrites a file with other bytes of the same size, a moment later.
void edit_same_size(const fs::path& path) {
    // Flips the lowest bit of the middle byte, so the size is unchanged and only the contents and
    // time tell the new file apart.
    std::string bytes = ombrelis::testing::read_file(path);
    bytes[bytes.size() / 2] ^= 1;
    write_file(path, bytes);
    // Moves the write time two seconds past the value the rewrite left, so the time also differs.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
}

}  // namespace

TEST_F(Tree, GroupsOfIdenticalFilesSortedByName) {
    // Two full blocks plus 17 bytes, so hashing and comparing go over three blocks.
    std::string big = blocks('x', 2 * BLOCK_SIZE + 17);  // several blocks, the last one short
    write_file(a / "b.bin", big);
    write_file(a / "A.bin", big);
    write_file(b / "c.bin", big);
    write_file(a / "p.txt", "pair one");
    write_file(b / "q.txt", "pair one");
    write_file(a / "e.txt", "pair two!!");
    write_file(b / "d.txt", "pair two!!");
    // Eight bytes like "pair one", so it is hashed but matches no hash.
    write_file(a / "same-size.txt", "pair 1ne");  // the size of "pair one", other bytes
    write_file(a / "unique.txt", "a size nobody else has");
    // Nine rows: the totals below count these.
    std::vector<CandidateRow> rows{row(a, "b.bin"), row(a, "A.bin"),         row(b, "c.bin"),
                                   row(a, "p.txt"), row(b, "q.txt"),         row(a, "e.txt"),
                                   row(b, "d.txt"), row(a, "same-size.txt"), row(a, "unique.txt")};
    Result result = run(rows);
    // "d.txt" from B comes before "e.txt" from A, so copies are sorted by name, not by folder.
    // Groups follow their first names: "A.bin", "d.txt", "p.txt".
    EXPECT_EQ(names(result), (std::vector<std::vector<std::string>>{{"A.bin", "b.bin", "c.bin"},
                                                                    {"d.txt", "e.txt"},
                                                                    {"p.txt", "q.txt"}}));
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(result.groups[0][0].size, std::int64_t(big.size()));
    // Only shared sizes are hashed, only shared hashes compared; everything is checked at the end.
    EXPECT_EQ(totals(), (std::map<std::string, std::int64_t>{{"verification_des_chemins", 9},
                                                             {"calcul_des_empreintes_sha_256", 8},
                                                             {"comparaison_des_contenus", 7},
                                                             {"controle_final_de_la_stabilite", 9}}));
    EXPECT_EQ(reports.front().done, 0);
    EXPECT_EQ(reports.back().done, 9);
}

TEST_F(Tree, AliasesAreOneFile) {
    write_file(a / "book.epub", "contents");
    write_file(a / "copy.epub", "contents");
    // The same file three times, twice in "Zeta", counts as one path. A file alone cannot form a
    // group.
    Result result = run({row(a, "book.epub", "Zeta"), row(a, "book.epub", "alpha"), row(a, "book.epub", "Zeta")});
    EXPECT_TRUE(result.groups.empty());
    EXPECT_EQ(totals()["verification_des_chemins"], 1);

    reports.clear();
    result = run({row(a, "book.epub", "Zeta"), row(a, "copy.epub", "Zeta"), row(a, "book.epub", "alpha")});
    ASSERT_EQ(result.groups.size(), 1u);
    // The aliases' collections are merged and sorted without regard to case. Plain byte order
    // would put "Zeta" before "alpha", since 'Z' is 90 and 'a' is 97.
    EXPECT_EQ(result.groups[0][0].row.collection_names, "alpha \u00b7 Zeta");
    EXPECT_EQ(result.groups[0][1].row.collection_names, "Zeta");
}

// The files are edited at the start of the final phase. "three" changing leaves "one" and "two"
// grouped, and "pair2" changing leaves "pair1" alone without an issue. "alone" has a size nobody
// shares yet is still reported, so the final check covers every candidate. A removed file is
// "changed" here, not "missing".
TEST_F(Tree, FilesThatChangeDuringTheRunAreChangedIssues) {
    for (const char* name : {"one", "two", "three"}) write_file(a / name, "same bytes");
    write_file(a / "pair1", "other pair");
    write_file(a / "pair2", "other pair");
    write_file(a / "alone", "nothing like it anywhere");
    write_file(a / "gone", "vanishes!!");
    write_file(a / "gone-too", "vanishes!!");
    on_report = [&](const Report& r) {
        // Acts only once, at the first report of the final phase.
        if (r.phase != "controle_final_de_la_stabilite" || r.done != 0) return;
        edit_same_size(a / "three");
        edit_same_size(a / "pair2");
        edit_same_size(a / "alone");
        fs::remove(a / "gone");
    };
    Result result = run({row(a, "one"), row(a, "two"), row(a, "three"), row(a, "pair1"), row(a, "pair2"),
                         row(a, "alone"), row(a, "gone"), row(a, "gone-too")});
    EXPECT_EQ(names(result), (std::vector<std::vector<std::string>>{{"one", "two"}}));
    EXPECT_EQ(issues(result), (std::map<std::string, std::string>{
                                  {"three", "changed"}, {"pair2", "changed"}, {"alone", "changed"}, {"gone", "changed"}}));
    for (const auto& issue : result.issues)
        EXPECT_EQ(std::get<Message>(issue.message).key(), "le_fichier_a_change_pendant_la_verification");
}

// The new "y" has the same bytes, size and write time, yet is still reported changed. The check
// therefore tells it apart from the file it saw before by more than those three.
TEST_F(Tree, AFileReplacedBetweenPhasesIsNeverGrouped) {
    write_file(a / "x", "identical!");
    write_file(a / "y", "identical!");
    on_report = [&](const Report& r) {
        // Another file now at the same path, with the same bytes, size and time.
        if (r.phase == "calcul_des_empreintes_sha_256" && r.done == 0) {
            auto time = fs::last_write_time(a / "y");
            fs::remove(a / "y");
            write_file(a / "y", "identical!");
            fs::last_write_time(a / "y", time);
        }
    };
    Result result = run({row(a, "x"), row(a, "y")});
    EXPECT_TRUE(result.groups.empty());
    EXPECT_EQ(issues(result), (std::map<std::string, std::string>{{"y", "changed"}}));
}

#ifndef _WIN32
// The path is checked before it is opened; a pipe put in the file's place between the two must not
// hold the check in the opening until a writer comes, where no cancel reaches it.
TEST(OpenFile, APipeOpensWithoutWaitingAndIsNoRegularFile) {
    // Creates a FIFO named like a file, with owner read and write rights.
    TempDir dir;
    fs::path pipe = dir / "y";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Should the opening wait for a writer, one comes after a long while, so that the suite is not
    // held for good; the test then fails.
    std::atomic<bool> opened{false}, released{false};
    std::thread writer([&] {
        // Waits up to 300 ticks of 100 ms, about 30 seconds, unless the opening has already
        // returned.
        for (int tick = 0; tick < 300 && !opened; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (opened) return;
        // A non-blocking write open of a FIFO fails when no reader is waiting. It only succeeds,
        // and so sets `released`, if `OpenFile` is still blocked in its open.
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            released = true;
            ::close(fd);
        }
    });
    {
        // Must return at once and report the pipe as a non-regular file.
        OpenFile file(pipe);
        opened = true;
        EXPECT_EQ(file.status().type, FileType::other);
    }
    opened = true;
    writer.join();
    EXPECT_FALSE(released);
}
#endif

// Rows interleave absent files, files removed before hashing and a three-block pair. The issues
// must still come out by phase, then in row order, whichever thread finishes first.
TEST_F(Tree, TwoFilesAtATimeKeepTheOrderOfOneAfterTheOther) {
    // A large pair first, so that another thread is done with the small files long before it.
    write_file(a / "large1", blocks('L', 3 * BLOCK_SIZE));
    write_file(a / "large2", blocks('L', 3 * BLOCK_SIZE));
    for (const char* name : {"gone1", "small1", "gone2", "small2"}) write_file(a / name, "tiny");
    on_report = [&](const Report& r) {
        if (r.phase == "calcul_des_empreintes_sha_256" && r.done == 0) {
            fs::remove(a / "gone1");
            fs::remove(a / "gone2");
        }
    };
    Result result = run({row(a, "large1"), row(a, "absent2"), row(a, "gone2"), row(a, "large2"), row(a, "small1"),
                         row(a, "absent1"), row(a, "gone1"), row(a, "small2")});
    EXPECT_EQ(names(result), (std::vector<std::vector<std::string>>{{"large1", "large2"}, {"small1", "small2"}}));
    // Issues in the order of the phases, and within each in the order of the files.
    std::vector<std::pair<std::string, std::string>> recorded;
    for (const auto& issue : result.issues) recorded.emplace_back(issue.row.name, issue.category);
    EXPECT_EQ(recorded, (std::vector<std::pair<std::string, std::string>>{
                            {"absent2", "missing"}, {"absent1", "missing"}, {"gone2", "changed"}, {"gone1", "changed"}}));
    std::map<std::string, std::vector<std::int64_t>> counts;
    for (const auto& r : reports) counts[r.phase].push_back(r.done);
    for (const auto& [phase, done] : counts) {
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << phase;
        EXPECT_EQ(done.front(), 0) << phase;
        // Each phase starts at 0, never goes back, and ends at its total.
        EXPECT_EQ(done.back(), totals()[phase]) << phase;
    }
    // 8 rows less the two that were never on disk.
    EXPECT_EQ(totals()["calcul_des_empreintes_sha_256"], 6);
}

TEST_F(Tree, TheFirstMemberOfAGroupFailingGivesWayToTheNext) {
    for (const char* name : {"m1", "m2", "m3"}) write_file(a / name, "group bytes");
    on_report = [&](const Report& r) {
        // Removes the first member just as the comparison starts.
        if (r.phase == "comparaison_des_contenus" && r.done == 0) fs::remove(a / "m1");
    };
    Result result = run({row(a, "m1"), row(a, "m2"), row(a, "m3")});
    // The group survives with its remaining members.
    EXPECT_EQ(names(result), (std::vector<std::vector<std::string>>{{"m2", "m3"}}));
    EXPECT_EQ(issues(result), (std::map<std::string, std::string>{{"m1", "changed"}}));
}

TEST_F(Tree, IssueCategoriesAndTheirPriority) {
    write_file(a / "real.txt", "r");
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "linked.txt", "l");
    OMBRELIS_SKIP_WITHOUT_LINKS();
    make_link(dir / "elsewhere", a / "through");
    // Its root points at a folder that does not exist, which yields "offline".
    CandidateRow offline = row(b, "lost.txt");
    offline.root_path = text(dir / "unplugged");
    CandidateRow missing = row(a, "missing.txt");
    // Reached through the link, which yields "error".
    CandidateRow linked = row(a, "through\\linked.txt");
    linked.name = "linked.txt";

    // Every alias of one file failing: the best category wins.
    CandidateRow three_offline = offline, three_missing = missing, three_error = linked;
    // Three rows with one name and volume path, each failing differently, count as one file. It
    // gets a single issue, of the best category, "error".
    for (CandidateRow* alias : {&three_offline, &three_missing, &three_error}) {
        alias->name = "aliased";
        alias->volume_path = "aliased";
    }
    Result result = run({offline, missing, linked, row(a, "real.txt"), three_offline, three_missing, three_error});
    EXPECT_EQ(issues(result), (std::map<std::string, std::string>{
                                  {"lost.txt", "offline"}, {"missing.txt", "missing"}, {"linked.txt", "error"},
                                  {"aliased", "error"}}));
    EXPECT_EQ(result.issues.size(), 4u);
    EXPECT_EQ(issue_priority("changed"), 0);
    // Both values are fixed: "changed" at 0 and "offline" at 3.
    EXPECT_EQ(issue_priority("offline"), 3);
}

TEST_F(Tree, CancellingStopsTheRunWithoutResult) {
    write_file(a / "big1", blocks('z', 4 * BLOCK_SIZE));
    write_file(a / "big2", blocks('z', 4 * BLOCK_SIZE));
    on_report = [&](const Report& r) {
        // Requests cancellation at every hashing report, the first being done 0.
        if (r.phase == "calcul_des_empreintes_sha_256") cancel = true;
    };
    EXPECT_THROW(run({row(a, "big1"), row(a, "big2")}), Cancelled);
    // Nothing after the phase's start was reported.
    EXPECT_EQ(reports.back().phase, "calcul_des_empreintes_sha_256");
    EXPECT_EQ(reports.back().done, 0);
}

namespace {

// A catalogue with two collections over the same folder, synchronised from the real disk.
struct Catalogued : Tree {
    // Both collections belong to the library "books".
    Catalogue cat{dir / "data" / "catalogue.sqlite3"};
    std::int64_t books = create_collection(cat, "Livres", "books");
    std::int64_t more = create_collection(cat, "Autres", "books");

    // Adds folder A as a root of each collection and synchronises it, so every file is listed once
    // per collection.
    void synchronise() {
        for (std::int64_t collection : {books, more}) {
            add_root(cat, collection, a);
            synchronize(cat, collection);
        }
    }
    // Same logging as `run`, but candidates come from the catalogue through the view.
    Result find(DuplicateView view) {
        return find_duplicates(cat, view, cancel, [&](const Message& phase, std::int64_t done, std::int64_t total) {
            reports.push_back({phase.key(), done, total});
            if (on_report) on_report(reports.back());
        });
    }
};

}  // namespace

TEST_F(Catalogued, TheViewDecidesTheCandidates) {
    write_file(a / "one.epub", "same");
    write_file(a / "two.epub", "same");
    write_file(a / "sub" / "three.pdf", "same");
    synchronise();

    // A braced `{}` leaves the extension filter unset. The explicit empty list further down
    // selects no file, so no path is even checked.
    DuplicateView library{std::nullopt, {}, std::nullopt, std::string("books")};
    Result all = find(library);
    EXPECT_EQ(names(all), (std::vector<std::vector<std::string>>{{"one.epub", "three.pdf", "two.epub"}}));
    // One row stands for the file in both collections, with their names merged.
    EXPECT_EQ(all.groups[0][0].row.collection_names, "Autres \u00b7 Livres");

    DuplicateView epubs{books, std::vector<std::string>{"epub"}, std::nullopt, std::nullopt};
    EXPECT_EQ(names(find(epubs)), (std::vector<std::vector<std::string>>{{"one.epub", "two.epub"}}));
    EXPECT_EQ(duplicate_candidates(cat, epubs).size(), 2u);

    reports.clear();
    DuplicateView nothing{books, std::vector<std::string>{}, std::nullopt, std::nullopt};
    EXPECT_TRUE(find(nothing).groups.empty());
    EXPECT_EQ(totals()["verification_des_chemins"], 0);

    std::int64_t root = roots(cat, books).front().id;
    // Limits candidates to files under "sub" of that root.
    DuplicateView folder{books, {}, FolderScope{root, "sub"}, std::nullopt};
    auto candidates = duplicate_candidates(cat, folder);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].full_path, text(a / "sub" / "three.pdf"));
}

TEST_F(Catalogued, TheWriteLockIsHeldForTheWholeRun) {
    write_file(a / "one.txt", "same");
    write_file(a / "two.txt", "same");
    synchronise();
    DuplicateView view{books, {}, std::nullopt, std::nullopt};
    std::vector<std::string> refusals;
    // Any lock taken here would be released at once. A refusal at every report shows the run holds
    // the lock throughout.
    on_report = [&](const Report&) {
        try {
            cat.write_lock();
        } catch (const OsError& e) {
            refusals.push_back(e.message()->key());
        }
    };
    find(view);
    EXPECT_EQ(refusals.size(), reports.size());
    EXPECT_EQ(refusals.front(), "catalogue_occupe_attendez_la_fin_de_loperation");

    {
        ByteLock scan = cat.write_lock();
        // A lock already held makes the run fail before it starts.
        EXPECT_THROW(find(view), OsError);
    }
    on_report = [&](const Report&) { cancel = true; };
    EXPECT_THROW(find(view), Cancelled);
    cancel = false;
    on_report = {};
    // Would throw if the cancelled run had kept the lock.
    cat.write_lock();  // released after a cancelled run too
}

TEST_F(Catalogued, ShelvesNarrowTheCandidates) {
    write_file(a / "fav.epub", "same");
    write_file(a / "plain.epub", "same");
    write_file(a / "gone.epub", "same");
    synchronise();
    // After this resync, "gone.epub" stays in the catalogue as a missing entry.
    fs::remove(a / "gone.epub");
    synchronize(cat, books);  // now a "missing" entry
    Location root = locate(a);
    auto at = [&](const std::string& name) {
        // Same volume-path rule as `row`.
        return FileLocation{root.volume, root.relative == "." ? name : root.relative + "\\" + name};
    };
    // Marks "fav.epub" as a favourite of library "books" straight in the table.
    cat.connect([&](db::Connection& c) {
        c.execute("INSERT INTO favorites (library, volume, volume_path) VALUES ('books', ?, ?)",
                  {at("fav.epub").first, at("fav.epub").second});
    });
    auto names_of = [&](const DuplicateView& view) {
        std::vector<std::string> out;
        for (const auto& row : duplicate_candidates(cat, view)) out.push_back(row.name);
        // Sorted and deduplicated, since a file listed by both collections may come twice.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    // The favourites shelf keeps only the marked file.
    DuplicateView favourites{books, {}, std::nullopt, std::string("books"), Shelf{std::string(FAVORITES)}, std::nullopt};
    EXPECT_EQ(names_of(favourites), std::vector<std::string>{"fav.epub"});

    DuplicateView changes{books, {}, std::nullopt, std::nullopt, std::nullopt,
                          std::set<FileLocation>{at("plain.epub"), at("gone.epub")}};
    EXPECT_EQ(names_of(changes), std::vector<std::string>{"plain.epub"});  // missing entries never come
    changes.locations = std::set<FileLocation>{};
    EXPECT_TRUE(names_of(changes).empty());

    // Elsewhere a missing entry is a candidate, and becomes a "missing" issue.
    DuplicateView all{books, {}, std::nullopt, std::nullopt};
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"fav.epub", "gone.epub", "plain.epub"}));
    Result result = find(all);
    EXPECT_EQ(issues(result), (std::map<std::string, std::string>{{"gone.epub", "missing"}}));
    EXPECT_EQ(names(result), (std::vector<std::vector<std::string>>{{"fav.epub", "plain.epub"}}));
}
