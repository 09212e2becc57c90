// The index of typed words: searches narrowed by it give exactly the rows of a search without it,
// and an index that is missing, damaged or behind the catalogue never changes a result.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/backups/backups.hpp"
#include "core/sessions.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/search.hpp"
#include "core/store/word_index.hpp"
#include "core/windows/byte_lock.hpp"
#include "support/catalogue_rows.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::FileSpec;
using ombrelis::testing::insert_file;
using ombrelis::testing::insert_root;
using ombrelis::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string V1 = "\\\\?\\volume{00000000-0000-0000-0000-000000000001}\\";
const std::string V2 = "\\\\?\\volume{00000000-0000-0000-0000-000000000002}\\";

// Everything a row shows, members included, so that two answers compare whole.
std::string describe(const std::vector<ResultRow>& rows) {
    std::string out;
    for (const auto& r : rows) {
        out += std::to_string(r.root_id) + "|" + r.relative + "|" + r.full_path + "|" + r.state + "|" + r.root_state +
               "|" + r.collection_names + "|" + std::to_string(r.detected) + "|" + r.title;
        if (r.is_work()) out += "{" + describe(r.members) + "}";
        out += "\n";
    }
    return out;
}

bool uses_index(const Catalogue& cat, const SearchArgs& args) {
    for (const auto& line : search_plan(cat, args))
        if (line.find("word_hits") != std::string::npos) return true;
    return false;
}

struct WordIndexTest : ::testing::Test {
    TempDir dir;
    Catalogue cat{dir / "c.sqlite3"};
    std::int64_t books = create_collection(cat, "Livres", "books");
    std::int64_t films = create_collection(cat, "Films", "movies");
    std::int64_t outer = insert_root(cat, books, V1, "Livres");
    std::int64_t inner = insert_root(cat, books, V1, "Livres\\SF");
    std::int64_t away = insert_root(cat, books, V2, "Livres", "offline");
    std::int64_t movies = insert_root(cat, films, V1, "Films");

    WordIndexTest() {
        insert_file(cat, outer, {.relative = "DUNE.epub", .title = "Dune", .author = "Frank Herbert"});
        insert_file(cat, outer, {.relative = "SF\\Dune Messiah.epub", .first_seen = 20, .title = "Dune Messiah",
                                 .author = "Frank Herbert"});
        // The nested root's entry of the same file, seen first, read with another author: "frank"
        // finds only the outer entry, whose row still counts this one's first detection.
        insert_file(cat, inner, {.relative = "Dune Messiah.epub", .first_seen = 9, .title = "Dune Messiah",
                                 .author = "F. Herbert"});
        insert_file(cat, inner, {.relative = "Fondation.pdf", .state = "missing", .author = "Isaac Asimov"});
        // Composed and decomposed spellings, a sharp s, a name holding a reserved character.
        insert_file(cat, outer, {.relative = "Cr\xC3\xA9puscule.epub"});
        insert_file(cat, outer, {.relative = "Cre\xCC\x81puscule d'or.pdf"});
        insert_file(cat, outer, {.relative = "Stra\xC3\x9F" "e\\Karte.txt"});
        insert_file(cat, outer, {.relative = "star\xEF\x80\xAA" "dust.txt"});
        insert_file(cat, outer, {.relative = "quote \"AND\" NEAR(x).txt"});
        // An author inside the name, and a title that only starts it.
        insert_file(cat, outer, {.relative = "Le Guin - Terre.epub", .title = "Terremer", .author = "Le Guin"});
        insert_file(cat, away, {.relative = "Herbert\\Dune.mobi", .title = "Dune"});
        insert_file(cat, movies, {.relative = "Dune (1984).mkv"});
    }

    SearchArgs words(const std::string& query, std::optional<std::int64_t> collection = std::nullopt) {
        SearchArgs a;
        if (collection)
            a.collection = collection;
        else
            a.library = "books";
        a.query = query;
        return a;
    }
};

const char* const QUERIES[] = {
    "dune",       "DUNE herbert", "herbert dune", "messiah",         "crépuscule", "cre\xCC\x81puscule",
    "strasse",    "straße",       "star*dust",    "r*d",             "\"and\"",    "near(x)",
    "du",         "du herb",      "dune xyzzy",   "/livres/sf/dune", "asimov",     "mnt",
    "1984",       "e.p",          "épu",          "ub\ndu",          "é",          "  ",
    "terremer",   "guin terrem",  "e le",         "guin\nterre",   "nt/liv",     "res/sf/du",
    "livres/dune", "s/cr",        "/mnt/livres/sf/dune messiah.epub",  "frank messiah",
};

TEST_F(WordIndexTest, NarrowedSearchesGiveTheRowsOfAFullSearch) {
    std::vector<SearchArgs> cases;
    for (const char* q : QUERIES) {
        cases.push_back(words(q));
        cases.push_back(words(q, books));
        SearchArgs grouped = words(q);
        grouped.grouped = true;
        cases.push_back(grouped);
        SearchArgs paged = words(q);
        paged.limit = 2;
        paged.offset = 1;
        paged.sort = "taille";
        cases.push_back(paged);
        SearchArgs scoped = words(q, books);
        scoped.scope = FolderScope{outer, "SF"};
        cases.push_back(scoped);
    }
    std::vector<std::string> before;
    for (const auto& a : cases) {
        ASSERT_FALSE(uses_index(cat, a));
        before.push_back(describe(search(cat, a)));
    }
    WordIndexRefresh built = refresh_word_index(cat);
    EXPECT_TRUE(built.ran);
    EXPECT_EQ(built.roots_built, 4);
    EXPECT_EQ(built.files, 12);
    EXPECT_TRUE(word_index_current(cat));
    // One kept connection through every case, as the window's worker searches.
    SearchConnection kept;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(describe(search(cat, cases[i])), before[i]) << "query «" << cases[i].query << "» case " << i;
        EXPECT_EQ(describe(search(cat, cases[i], nullptr, &kept)), before[i]) << "kept, «" << cases[i].query << "»";
        // Pages by name take their first files from the index's order, whatever the words.
        bool by_name = cases[i].sort == "nom" && !cases[i].grouped;
        bool long_word = !word_index_query(typed_words(cases[i].query)).empty();
        EXPECT_EQ(uses_index(cat, cases[i]), long_word || by_name) << cases[i].query;
    }
    // The table is worth something only if the words find what they should.
    auto count = [&](const std::string& q) { return search(cat, words(q)).size(); };
    EXPECT_EQ(count("crépuscule"), 2u);
#ifndef _WIN32
    // Only systems other than Windows show a stored private-use character as the reserved one.
    EXPECT_EQ(count("star*dust"), 1u);
#endif
    EXPECT_EQ(count("dune herbert"), 3u);  // the nested twin once; the offline root's copy too
    EXPECT_EQ(count("strasse"), 1u);
    EXPECT_EQ(count("guin terrem"), 1u);
    auto found = search(cat, words("frank messiah"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].detected, 9);
}

// A page by name takes its files from the first ones in the index's order of each root: names
// that fold alike in several folders (a tie the location breaks, the other way round when the
// page is descending), a nested root holding the same files, missing files and an offline root,
// and candidates that hold a word's trigrams but not the word, at every offset of the list.
TEST_F(WordIndexTest, PagesByNameGiveTheRowsOfAFullSearchAtEveryOffset) {
    const char* const names[] = {"Dune.epub",  "DUNE.pdf",   "dune.epub", "Dun\xC3\xA9.txt",     "\xC3\x89" "b\xC3\xA8ne.epub",
                                 "ebene.epub", "a.txt",      "Z\xC3\xA8" "bre.pdf", "dun edu une.txt", "dunedune.epub"};
    const std::string folders[] = {"", "A\\", "SF\\", "SF\\Vieux\\", "Z\\"};
    std::int64_t n = 0;
    for (const auto& folder : folders)
        for (const char* name : names) {
            ++n;
            insert_file(cat, outer, {.relative = folder + name, .size = n % 7, .first_seen = n % 5,
                                     .state = n % 11 == 0 ? "missing" : "available"});
            if (folder.rfind("SF", 0) == 0)
                insert_file(cat, inner, {.relative = folder.substr(3) + name, .first_seen = n % 3});
        }
    for (const char* name : {"Dune.epub", "a.txt", "ebene.epub"}) insert_file(cat, away, {.relative = name});

    std::vector<SearchArgs> cases;
    const std::pair<std::int64_t, std::int64_t> pages[] = {{3, 0}, {3, 2}, {4, 9}, {1, 30}, {200, 0}, {5, 1000}};
    for (const char* q : {"", "du", "dune", "DUNE e", "\xC3\xA9" "b\xC3\xA8ne", "dunedune", "sf/vieux"})
        for (bool descending : {false, true}) {
            for (const auto& [limit, offset] : pages) {
                SearchArgs a = words(q);
                a.descending = descending;
                a.limit = limit;
                a.offset = offset;
                cases.push_back(a);
            }
            SearchArgs epub = words(q);
            epub.descending = descending;
            epub.limit = 4;
            epub.extension = std::string("epub");
            cases.push_back(epub);
            SearchArgs scoped = words(q, books);
            scoped.descending = descending;
            scoped.limit = 3;
            scoped.offset = 1;
            scoped.scope = FolderScope{outer, "SF"};
            cases.push_back(scoped);
        }
    std::vector<std::string> before;
    for (const auto& a : cases) before.push_back(describe(search(cat, a)));
    ASSERT_TRUE(refresh_word_index(cat).ran);
    SearchConnection kept;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SearchArgs& a = cases[i];
        std::string what = "«" + a.query + "» " + (*a.descending ? "descending" : "ascending") + " limit " +
                           std::to_string(a.limit) + " offset " + std::to_string(a.offset);
        EXPECT_EQ(describe(search(cat, a)), before[i]) << what;
        EXPECT_EQ(describe(search(cat, a, nullptr, &kept)), before[i]) << "kept, " << what;
    }
    EXPECT_TRUE(uses_index(cat, cases[0]));
    EXPECT_EQ(search(cat, cases[0]).size(), 3u);
}

// Catalogue changes that the index has not followed yet: the search answers from the catalogue.
TEST_F(WordIndexTest, AnIndexBehindTheCatalogueNeverChangesAResult) {
    ASSERT_TRUE(refresh_word_index(cat).ran);
    struct Change {
        const char* what;
        std::function<void()> apply;
        const char* query;  // finds what the change brought
    };
    std::vector<Change> changes = {
        {"a synchronisation by another instance",
         [&] {
             insert_file(cat, outer, {.relative = "Hyperion.epub"});
             cat.connect([&](db::Connection& c) { c.execute("UPDATE roots SET revision = -1 WHERE id = ?", {outer}); });
         },
         "hyperion"},
        {"a relocation",
         [&] { cat.connect([&](db::Connection& c) {
             c.execute("UPDATE roots SET path = '/media/Ailleurs', revision = -3 WHERE id = ?", {outer}); }); },
         "ailleurs"},
        {"a removed root whose files a nested root keeps",
         [&] {
             insert_file(cat, outer, {.relative = "SF\\Solaris.epub"});
             cat.connect([&](db::Connection& c) { c.execute("UPDATE roots SET revision = -5 WHERE id = ?", {outer}); });
             ASSERT_TRUE(refresh_word_index(cat).ran);
             remove_root(cat, books, outer);
         },
         "solaris"},
        {"a root made, filled and removed between two refreshes",
         [&] {
             std::int64_t brief = insert_root(cat, books, V1, "Livres\\SF\\Lem");
             insert_file(cat, brief, {.relative = "Fiasco.epub"});
             remove_root(cat, books, brief);
         },
         "fiasco"},
        {"a new root", [&] { insert_file(cat, insert_root(cat, books, V2, "Autres"), {.relative = "Ubik.epub"}); }, "ubik"},
    };
    // Kept from before each change, which other connections write.
    SearchConnection kept;
    for (const auto& change : changes) {
        SearchArgs args = words(change.query);
        search(cat, args, nullptr, &kept);
        change.apply();
        EXPECT_FALSE(word_index_current(cat)) << change.what;
        EXPECT_FALSE(uses_index(cat, args)) << change.what;
        std::string expected = describe(search(cat, args));
        EXPECT_NE(expected, "") << change.what;
        EXPECT_EQ(describe(search(cat, args, nullptr, &kept)), expected) << change.what;
        refresh_word_index(cat);
        EXPECT_TRUE(uses_index(cat, args)) << change.what;
        EXPECT_EQ(describe(search(cat, args)), expected) << change.what;
        EXPECT_EQ(describe(search(cat, args, nullptr, &kept)), expected) << change.what;
        std::vector<std::string> narrowed;
        for (const char* q : QUERIES) narrowed.push_back(describe(search(cat, words(q))));
        ASSERT_TRUE(kept.is_open()) << change.what;
        ASSERT_TRUE(discard_word_index(cat));
        // It had the index attached, which Windows would not let go.
        EXPECT_FALSE(kept.is_open()) << change.what;
        for (std::size_t i = 0; i < std::size(QUERIES); ++i)
            EXPECT_EQ(narrowed[i], describe(search(cat, words(QUERIES[i])))) << change.what << ": " << QUERIES[i];
        refresh_word_index(cat);
    }
}

TEST_F(WordIndexTest, AMissingOrDamagedIndexIsIgnoredThenBuiltAgain) {
    SearchArgs args = words("dune herbert");
    const std::string expected = describe(search(cat, args));
    // A kept connection holds the index attached between searches, whatever becomes of its file.
    SearchConnection kept;
    auto same_through_both = [&] {
        EXPECT_EQ(describe(search(cat, args)), expected);
        EXPECT_EQ(describe(search(cat, args, nullptr, &kept)), expected);
    };
    ASSERT_TRUE(refresh_word_index(cat).ran);
    same_through_both();
#ifndef _WIN32
    // Windows refuses to delete a file that a connection holds.
    ASSERT_TRUE(discard_word_index(cat));
#else
    kept.close();
    ASSERT_TRUE(discard_word_index(cat));
#endif
    EXPECT_FALSE(fs::exists(word_index_path(cat.filename())));
    same_through_both();

    for (const std::string& garbage : {std::string("not a database at all, just text"),
                                       std::string("SQLite format 3\0") + std::string(4000, '\x7f')}) {
        {
            std::ofstream out(word_index_path(cat.filename()), std::ios::binary | std::ios::trunc);
            out << garbage;
        }
        EXPECT_FALSE(word_index_current(cat));
        same_through_both();
        EXPECT_TRUE(refresh_word_index(cat).ran);
        EXPECT_TRUE(uses_index(cat, args));
        same_through_both();
    }
    // A root's table gone: the search still answers in full.
    {
        auto c = db::Connection::open(word_index_path(cat.filename()).string());
        c.exec("DROP TABLE text_" + std::to_string(outer));
    }
    same_through_both();
}

#ifndef _WIN32
// Something other than a file of its own at the index's path: a link to the catalogue (the
// index's tables were written into it, which then carried tables no catalogue has), a link to
// nowhere, a pipe. The refresh puts a file of its own there and leaves the rest as it was.
TEST_F(WordIndexTest, AnIndexPathThatIsNoFileOfItsOwnIsReplaced) {
    const fs::path index = word_index_path(cat.filename());
    auto tables = [&] {
        return cat.connect([](db::Connection& c) {
            std::string out;
            auto s = c.prepare("SELECT name FROM sqlite_schema ORDER BY name");
            while (s.step()) out += s.text(0) + " ";
            return out;
        });
    };
    const std::string catalogue_tables = tables();
    SearchArgs args = words("dune herbert");
    const std::string expected = describe(search(cat, args));
    const fs::path elsewhere = dir / "elsewhere.sqlite3";
    std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a link to the catalogue", [&] { fs::create_symlink(cat.filename(), index); }},
        {"a link to nowhere", [&] { fs::create_symlink(elsewhere, index); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); }},
    };
    for (const auto& [what, make] : cases) {
        remove_word_index_files(cat.filename());
        make();
        EXPECT_EQ(describe(search(cat, args)), expected) << what;
        EXPECT_TRUE(refresh_word_index(cat).ran) << what;
        EXPECT_EQ(fs::symlink_status(index).type(), fs::file_type::regular) << what;
        EXPECT_TRUE(uses_index(cat, args)) << what;
        EXPECT_EQ(describe(search(cat, args)), expected) << what;
        EXPECT_EQ(tables(), catalogue_tables) << what;
        EXPECT_FALSE(fs::exists(elsewhere)) << what;
    }
}
#endif

TEST_F(WordIndexTest, RefreshesRebuildOnlyWhatChangedAndOneAtATime) {
    ASSERT_EQ(refresh_word_index(cat).roots_built, 4);
    WordIndexRefresh again = refresh_word_index(cat);
    EXPECT_TRUE(again.ran);
    EXPECT_EQ(again.roots_built, 0);
    cat.connect([&](db::Connection& c) { c.execute("UPDATE roots SET revision = -1 WHERE id = ?", {movies}); });
    WordIndexRefresh one = refresh_word_index(cat);
    EXPECT_EQ(one.roots_built, 1);
    EXPECT_EQ(one.files, 1);
    // Another refresh (of this or another instance) holds the lock: this one leaves at once.
    cat.connect([&](db::Connection& c) { c.execute("UPDATE roots SET revision = -3 WHERE id = ?", {movies}); });
    {
        auto held = ByteLock::try_lock(word_index_lock_path(cat.filename()), 0);
        ASSERT_TRUE(held);
        EXPECT_FALSE(refresh_word_index(cat).ran);
        EXPECT_FALSE(discard_word_index(cat, 50));
    }
    // A raised stop leaves the root stale.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(refresh_word_index(cat, &stop).ran);
    EXPECT_FALSE(word_index_current(cat));
    EXPECT_EQ(refresh_word_index(cat).roots_built, 1);
    // A removed collection's roots leave the index.
    delete_collection(cat, films);
    WordIndexRefresh dropped = refresh_word_index(cat);
    EXPECT_EQ(dropped.roots_dropped, 1);
    EXPECT_TRUE(word_index_current(cat));
}

// A word that most of the files hold reads every file rather than looking each candidate up; a
// rarer word among the same files is still narrowed. The rows are the same either way.
TEST_F(WordIndexTest, AWordOfTooManyCandidatesReadsEveryFileInstead) {
    cat.connect([&](db::Connection& c) {
        auto add = c.prepare("INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, "
                             "modified, first_seen, title, author, state) VALUES (?, ?, 'Tas', ?, ?, 'file', 'txt', ?, "
                             "1, 1, '', '', 'available')");
        for (int i = 0; i < 2100; ++i) {
            std::string name = std::string(i % 300 == 0 ? "rare " : "") + "commun " + std::to_string(i) + ".txt";
            add.reset();
            add.bind({outer, "Tas\\" + name, name, "Livres\\Tas\\" + name, i});
            add.run();
        }
    });
    std::vector<SearchArgs> cases = {words("commun"), words("rare commun"), words("commun 177"), words("commun"),
                                     words("ra"),     words("commun 100"),  words("commun 100")};
    cases[0].sort = cases[2].sort = "taille";
    // The first three by name of candidates whose ranks lie in several chunks, both ways.
    cases[5].limit = cases[6].limit = 3;
    cases[6].descending = true;
    // Pages of 5 000 by name, typed on: the first words' 2 100 candidates are taken again for
    // "commun 99", whose files come last by name, past the 2 000 tested before asking the index.
    std::vector<SearchArgs> typed = {words("commun"), words("commun 99")};
    for (auto& a : typed) a.limit = 5000;
    std::vector<std::string> before;
    for (const auto& a : cases) before.push_back(describe(search(cat, a)));
    std::vector<std::string> typed_before;
    for (const auto& a : typed) typed_before.push_back(describe(search(cat, a)));
    ASSERT_TRUE(refresh_word_index(cat).ran);
    SearchConnection kept;
    for (std::size_t i = 0; i < typed.size(); ++i)
        EXPECT_EQ(describe(search(cat, typed[i], nullptr, &kept)), typed_before[i]) << typed[i].query;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(describe(search(cat, cases[i])), before[i]) << cases[i].query;
    EXPECT_FALSE(uses_index(cat, cases[0]));
    EXPECT_TRUE(uses_index(cat, cases[1]));
    EXPECT_TRUE(uses_index(cat, cases[2]));
    // By name, the first files in the index's order make the page, however many match; unless
    // too few of those read pass, as for two letters that ten files of 2 112 hold.
    EXPECT_TRUE(uses_index(cat, cases[3]));
    EXPECT_FALSE(uses_index(cat, cases[4]));
    EXPECT_EQ(search(cat, cases[1]).size(), 7u);
}

// Two instances on one catalogue: what one synchronises, the other's next search finds.
TEST_F(WordIndexTest, AnotherInstancesSynchronisationIsSeenByTheNextSearch) {
    ASSERT_TRUE(refresh_word_index(cat).ran);
    Catalogue other(cat.filename());
    SearchArgs args = words("hyperion");
    SearchConnection kept;
    EXPECT_TRUE(search(cat, args, nullptr, &kept).empty());
    other.connect([&](db::Connection& c) {
        c.execute("UPDATE roots SET revision = -1 WHERE id = ?", {outer});
        c.execute("INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified, "
                  "first_seen, title, author, state) VALUES (?, 'Hyperion.epub', '', 'Hyperion.epub', "
                  "'Livres\\Hyperion.epub', 'file', 'epub', 1, 1, 1, '', '', 'available')",
                  {outer});
    });
    EXPECT_EQ(search(cat, args, nullptr, &kept).size(), 1u);
    refresh_word_index(other);
    EXPECT_TRUE(uses_index(cat, args));
    EXPECT_EQ(search(cat, args, nullptr, &kept).size(), 1u);
}

#ifndef _WIN32
// How many of this process's open files are `path`, or a file that was `path` before it was
// deleted or replaced (`former`).
int open_handles(const fs::path& path, bool former = false) {
    int n = 0;
    const std::string wanted = fs::weakly_canonical(path).string() + (former ? " (deleted)" : "");
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.string() == wanted) ++n;
    }
    return n;
}
#endif

// A kept connection holds nothing between searches, never reads a replaced catalogue, and lets a
// restore through.
TEST_F(WordIndexTest, AKeptConnectionHoldsNothingBetweenSearchesAndFollowsTheCataloguesFile) {
    ASSERT_TRUE(refresh_word_index(cat).ran);
    SearchArgs narrowed = words("dune herbert");
    const std::string expected = describe(search(cat, narrowed));
    SearchConnection kept;
    // Words typed on are looked for among the last candidates; other words are not.
    for (const char* q : {"dune", "dune herbert", "dune herbert messiah", "une", "dune herbert", "herbert", "une"})
        EXPECT_EQ(describe(search(cat, words(q), nullptr, &kept)), describe(search(cat, words(q)))) << q;
    EXPECT_EQ(describe(search(cat, narrowed, nullptr, &kept)), expected);
    EXPECT_TRUE(kept.is_open());
    // A page without words that the index narrows goes through a connection of its own.
    {
        SearchConnection other;
        search(cat, words("du"), nullptr, &other);
        EXPECT_FALSE(other.is_open());
    }
    // No read transaction left open: a writer checkpoints the whole log and empties it.
    cat.connect([&](db::Connection& c) { c.execute("UPDATE entries SET size = size + 1 WHERE root_id = ?", {movies}); });
    cat.connect([&](db::Connection& c) {
        auto s = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.integer(0), 0) << "a reader blocked the checkpoint";
        EXPECT_EQ(s.integer(1), 0);
    });

    // Closed for as long as something replaces the catalogue; searches meanwhile keep nothing.
    {
        KeptSearchConnectionsClosed closed(dir / "." / "c.sqlite3");
        EXPECT_FALSE(kept.is_open());
        EXPECT_EQ(describe(search(cat, narrowed, nullptr, &kept)), expected);
        EXPECT_FALSE(kept.is_open());
    }
    EXPECT_EQ(describe(search(cat, narrowed, nullptr, &kept)), expected);
    EXPECT_TRUE(kept.is_open());

    // A restore goes through while a connection is kept (the journal switch needs the file to
    // itself), and the next search reads the restored contents.
    fs::path saved = save_backup(cat, dir / "saved.sqlite3");
    insert_file(cat, outer, {.relative = "Dune Hyperion.epub", .author = "Herbert"});
    cat.connect([&](db::Connection& c) { c.execute("UPDATE roots SET revision = revision + 1 WHERE id = ?", {outer}); });
    EXPECT_EQ(search(cat, narrowed, nullptr, &kept).size(), 4u);
    {
        PreparedBackup prepared = prepare_restore(cat, saved);
        CatalogueSession session(cat.filename());
        restore_backup(cat, prepared, session);
        prepared.close();
    }
    EXPECT_FALSE(kept.is_open());
#ifndef _WIN32
    EXPECT_EQ(open_handles(cat.filename()), 0);
#endif
    EXPECT_EQ(describe(search(cat, narrowed, nullptr, &kept)), expected);
    EXPECT_TRUE(kept.is_open());

#ifndef _WIN32
    // Another catalogue moved over this one's name (Windows refuses that while a connection is
    // open): the kept connection, on the former file, is opened again on the new one.
    fs::path replacement = dir / "replacement.sqlite3";
    {
        Catalogue made(replacement);
        std::int64_t collection = create_collection(made, "Livres", "books");
        insert_file(made, insert_root(made, collection, V1, "Livres"), {.relative = "Dune Herbert Hyperion.epub"});
    }
    cat.connect([](db::Connection& c) { c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
    fs::rename(replacement, cat.filename());
    EXPECT_GE(open_handles(cat.filename(), true), 1);  // the kept connection's
    auto rows = search(cat, narrowed, nullptr, &kept);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Dune Herbert Hyperion.epub");
    EXPECT_EQ(open_handles(cat.filename(), true), 0);
#endif
}

TEST_F(WordIndexTest, BackupsLeaveTheIndexOutAndRestoresAndNewCataloguesDiscardIt) {
    ASSERT_TRUE(refresh_word_index(cat).ran);
    fs::path saved = save_backup(cat, dir / "saved.sqlite3");
    {
        auto c = db::Connection::open(saved.string(), db::OpenMode::read_only);
        EXPECT_EQ(c.query_integer("SELECT count(*) FROM sqlite_master WHERE name LIKE 'text%' OR name LIKE 'files%' "
                                  "OR name LIKE 'indexed%'"),
                  0);
    }
    EXPECT_TRUE(fs::exists(word_index_path(cat.filename())));
    {
        PreparedBackup prepared = prepare_restore(cat, saved);
        CatalogueSession session(cat.filename());
        restore_backup(cat, prepared, session);
        prepared.close();
    }
    EXPECT_FALSE(fs::exists(word_index_path(cat.filename())));
    EXPECT_FALSE(word_index_current(cat));

    ASSERT_TRUE(refresh_word_index(cat).ran);
    fs::path fresh = dir / "fresh.sqlite3";
    fs::copy_file(word_index_path(cat.filename()), word_index_path(fresh));
    Catalogue made(fresh);
    EXPECT_FALSE(fs::exists(word_index_path(fresh)));
    Catalogue reopened(cat.filename());
    EXPECT_TRUE(word_index_current(reopened));
}

}  // namespace
