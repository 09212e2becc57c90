// The search: representatives, first detection, collection names, filters, sorts, paging,
// shelves and grouping, on small catalogues written through the schema and on real scans.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/store/search.hpp"
#include "core/store/word_index.hpp"
#include "core/store/works.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"
#include "support/catalogue_rows.hpp"
#include "support/fake_volumes.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::FileSpec;
using ombrelis::testing::insert_file;
using ombrelis::testing::insert_root;
using ombrelis::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Shown paths join their parts with the system's separator; the other one is in no shown path.
constexpr char SEP = std::filesystem::path::preferred_separator == L'\\' ? '\\' : '/';
// Used below as a query of one character: since no shown path holds it, searching for it alone
// must find nothing.
constexpr char OTHER_SEP = SEP == '/' ? '\\' : '/';

// A path or a typed word written with '/', in the system's separator.
std::string native(std::string text) {
    // Swaps every '/' for the system separator, so expectations can be written once. For example,
    // "/mnt/Livres" stays as it is where SEP is '/' and becomes "\mnt\Livres" where SEP is '\'.
    std::replace(text.begin(), text.end(), '/', SEP);
    return text;
}

// Two volume identifiers that differ only in their last digit, so V1 sorts before V2. The
// tie-break expectations of the sort test rely on that order.
const std::string V1 = "\\\\?\\volume{00000000-0000-0000-0000-000000000001}\\";
const std::string V2 = "\\\\?\\volume{00000000-0000-0000-0000-000000000002}\\";

// Each test gets a fresh temporary folder and a catalogue file inside it. dir is declared before
// cat, so it is built first and destroyed last, and the catalogue never outlives its folder.
struct SearchTest : ::testing::Test {
    TempDir dir;
    Catalogue cat{dir / "c.sqlite3"};

    SearchTest() { ombrelis::testing::load_project_messages(); }

    // Takes the arguments by value, so a temporary from in_collection or in_library can be passed
    // while the caller goes on changing its own copy. No stop flag is given.
    std::vector<ResultRow> find(SearchArgs args) { return search(cat, args); }
    // Scopes a search to one collection id and leaves every other field at its default, including
    // the default page limit.
    SearchArgs in_collection(std::int64_t collection) {
        SearchArgs a;
        a.collection = collection;
        return a;
    }
    // Scopes a search to every collection of one library kind, such as "books". The movies
    // collections then stay out of the results.
    SearchArgs in_library(const std::string& library) {
        SearchArgs a;
        a.library = library;
        return a;
    }
};

// Keeps the rows' order, so comparing names checks the order as well as the set.
std::vector<std::string> names(const std::vector<ResultRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

// Used where only the set of matches is under test, not their order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

using Names = std::vector<std::string>;

}  // namespace

// A blank query lists every file. "Dune herbert" reaches notes.txt only through its folders
// Dune\Herbert. "STRASSE" finds Straße because ß folds to ss. The last case shows that the name
// and the title are matched separately: "nameend.txt" ends in "txt" and its title is "start", yet
// "txtstart" finds nothing.
TEST_F(SearchTest, WordsArePlainFoldedSubstringsOfNamePathTitleAndAuthor) {
    auto books = create_collection(cat, "Livres", "books");
    auto root = insert_root(cat, books, V1, "Livres", "available", native("/mnt/Livres"));
    insert_file(cat, root, {.relative = "DUNE.epub", .title = "Dune", .author = "Frank Herbert"});
    insert_file(cat, root, {.relative = "Dune\\Herbert\\notes.txt"});
    insert_file(cat, root, {.relative = "Straße.txt"});
    insert_file(cat, root, {.relative = "Élan.txt"});
    insert_file(cat, root, {.relative = "100% 'sûr' _x_.txt"});
    insert_file(cat, root, {.relative = "1000 sur axb.txt"});
    insert_file(cat, root, {.relative = "nameend.txt", .title = "start"});

    struct Case {
        std::string query;
        Names expected;
    };
    const Case cases[] = {
        {"   ", {"100% 'sûr' _x_.txt", "1000 sur axb.txt", "DUNE.epub", "nameend.txt", "notes.txt", "Straße.txt",
                 "Élan.txt"}},
        {"Dune herbert", {"DUNE.epub", "notes.txt"}},
        {"HERBERT\tdune\n", {"DUNE.epub", "notes.txt"}},
        {"STRASSE", {"Straße.txt"}},
        {"élan", {"Élan.txt"}},
        {"elan", {}},  // accents matter
        {"%", {"100% 'sûr' _x_.txt"}},  // neither LIKE nor GLOB patterns
        {"_x_", {"100% 'sûr' _x_.txt"}},
        {"'sûr'", {"100% 'sûr' _x_.txt"}},
        {"*", {}},
        {std::string(1, OTHER_SEP), {}},
        {"') OR 1=1 --", {}},
        {"SELECT", {}},
        {std::string("du\0ne", 5), {}},
        {"txtstart", {}},  // never across the end of the path and the title
    };
    // A limit of -1 lifts the page size, so all matches come back. The query is streamed into the
    // failure message to show which case broke.
    for (const auto& c : cases) {
        SearchArgs a = in_collection(books);
        a.query = c.query;
        a.limit = -1;
        EXPECT_EQ(sorted(names(find(a))), sorted(c.expected)) << c.query;
    }
}

// Root folders take part in matching. "CLÉ/livres/sf/DUNE" spans the root path "/mnt/Clé/Livres/",
// whose trailing separator is not doubled, and the relative path. "livres//ubik" fails because no
// path holds two separators in a row. "vieux noir" fails because both words must hit the same row,
// and no file sits under both folders.
TEST_F(SearchTest, WordsFindTheFoldedFolderOfEachRoot) {
    auto other = create_collection(cat, "Autres", "books");
    auto first = insert_root(cat, other, V1, "Livres", "available", native("/mnt/Clé/Livres/"));
    auto second = insert_root(cat, other, V2, "Papiers", "available", native("/media/Papiers"));
    insert_file(cat, first, {.relative = "SF\\dune.epub"});
    insert_file(cat, second, {.relative = "dune.pdf"});
    insert_file(cat, first, {.relative = "ubik.epub"});
    // Files come folder by folder: what a folder's path holds must not stick to the next folder's.
    insert_file(cat, first, {.relative = "Policier\\Noir\\a.txt"});
    insert_file(cat, first, {.relative = "SF\\Vieux\\a.txt"});
    insert_file(cat, first, {.relative = "SF\\Vieux\\b.txt"});
    insert_file(cat, first, {.relative = "Zed\\c.txt"});
    // A row whose parent is no start of its path is matched on its whole path.
    cat.connect([](db::Connection& c) { c.exec("UPDATE entries SET parent = 'Ailleurs' WHERE name = 'c.txt'"); });
    const std::pair<std::string, Names> cases[] = {
        {"CLÉ/livres/sf/DUNE", {"dune.epub"}},
        {"papiers/dune", {"dune.pdf"}},
        {"livres/ubik", {"ubik.epub"}},
        {"livres//ubik", {}},
        {"dune", {"dune.epub", "dune.pdf"}},
        {"policier", {"a.txt"}},
        {"noir/a.txt", {"a.txt"}},
        {"vieux", {"a.txt", "b.txt"}},
        {"é/livres/sf/vieux/b.t", {"b.txt"}},
        {"x/b", {"b.txt"}},
        {"livres/zed/c", {"c.txt"}},
        {"ailleurs", {}},
        {"vieux noir", {}},
    };
    // The results are sorted but the expectations are not, so each expected list is already
    // written in sorted order.
    for (const auto& [query, expected] : cases) {
        SearchArgs a = in_collection(other);
        a.query = native(query);
        EXPECT_EQ(sorted(names(find(a))), expected) << query;
    }
}

// Words are matched against the text as the user sees it: names holding characters that Windows
// reserves (stored as private-use characters on other systems) as shown, and composed and
// decomposed spellings of one text alike, whichever side holds which.
TEST_F(SearchTest, WordsMatchTheShownTextWhateverItsStoredFormOrComposition) {
    auto books = create_collection(cat, "Livres", "books");
    const std::string decomposed_e = "e\u0301";  // e + combining acute: é as macOS writes it
    // The root path itself holds a decomposed é. "clé/livres/star" must therefore match through
    // composition, and "cle" must not.
    auto root = insert_root(cat, books, V1, "Livres", "available", native("/mnt/Cl" + decomposed_e + "/Livres"));
    // Passes each part through stored_name and joins folder and name with a backslash, the
    // separator that relative paths use throughout these tests.
    auto stored = [](std::string_view folder, std::string_view name) {
        std::string relative = folder.empty() ? "" : stored_name(folder) + "\\";
        return relative + stored_name(name);
    };
    insert_file(cat, root, {.relative = stored("", "star*.txt")});
    // A backslash is in no name on Windows: it separates the path's parts there.
    const std::string_view reserved = SEP == '/' ? "?\"\\:<>|" : "?\":<>|";
    // One file per reserved character, named "r", the character, then ".txt". Each one is looked
    // up below by its shown form.
    for (char c : reserved) insert_file(cat, root, {.relative = stored("", std::string("r") + c + ".txt")});
    insert_file(cat, root, {.relative = stored("", "caf" + decomposed_e + ".txt")});
    insert_file(cat, root, {.relative = stored("", "Crème.txt")});
    insert_file(cat, root, {.relative = stored("a:b", "N" + decomposed_e + "ant.txt")});
    insert_file(cat, root, {.relative = stored("", "plain.txt"), .title = "No" + std::string("e\u0308") + "l",
                            .author = "Zo\u00e9"});
    // A single name mixing reserved characters with a decomposed accent, to check that both
    // conversions apply together.
    insert_file(cat, root, {.relative = stored("", "mix*" + decomposed_e + "?.epub")});
    insert_file(cat, root, {.relative = stored("", "ok.txt"), .title = "\u01f0"});  // folds to j + caron

    // A vector rather than an array, because the backslash case is appended only on some systems.
    std::vector<std::pair<std::string, Names>> cases = {
        {"*", {"mix*é?.epub", "star*.txt"}},
        {"star*.", {"star*.txt"}},
        {"\uf02a", {}},  // the stored form is never shown, so it is never typed
        {"r?.", {"r?.txt"}},
        {"r\".", {"r\".txt"}},
        {"r:.", {"r:.txt"}},
        {"r<.", {"r<.txt"}},
        {"r>.", {"r>.txt"}},
        {"r|.", {"r|.txt"}},
        {native("a:b/n"), {"N" + decomposed_e + "ant.txt"}},
        {"café", {"caf" + decomposed_e + ".txt"}},
        {"caf" + decomposed_e, {"caf" + decomposed_e + ".txt"}},
        {"CAFÉ.TXT", {"caf" + decomposed_e + ".txt"}},
        {"cafe", {}},  // accents still matter, whichever the spelling
        {"cre\u0300me", {"Crème.txt"}},
        {"CRE\u0300ME", {"Crème.txt"}},
        {"néant", {"N" + decomposed_e + "ant.txt"}},
        {"noël zoe\u0301", {"plain.txt"}},
        {"noel", {}},
        {native("clé/livres/star"), {"star*.txt"}},
        {"cle", {}},
        {"*é?", {"mix*é?.epub"}},
        {"mix*e\u0301?.EPUB", {"mix*é?.epub"}},
        {"\u01f0", {"ok.txt"}},
        {"j\u030c", {"ok.txt"}},
    };
    // A backslash can be part of a name only where '/' separates paths, so this case exists only
    // there.
    if (SEP == '/') cases.push_back({"r\\.", {"r\\.txt"}});
    for (const auto& [query, expected] : cases) {
        SearchArgs a = in_collection(books);
        a.query = query;
        a.limit = -1;
        auto found = names(find(a));
        // Names come back in their stored, possibly decomposed form, while expectations are
        // written composed. Bringing both sides to NFC makes the comparison independent of
        // composition.
        for (auto& n : found) n = nfc(n);
        Names want;
        for (const auto& n : expected) want.push_back(nfc(n));
        EXPECT_EQ(sorted(found), sorted(want)) << query;
    }
    // Matching composes only for comparing: names, paths and titles come back as stored.
    SearchArgs a = in_collection(books);
    a.query = "café";
    auto rows = find(a);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "caf" + decomposed_e + ".txt");
    EXPECT_EQ(rows[0].full_path, native("/mnt/Cl" + decomposed_e + "/Livres/caf" + decomposed_e + ".txt"));
}

// The outer root is offline and the inner one available, and both see dune.epub at the same volume
// path. The inner entry represents it. detected is the smallest first_seen over all entries of the
// location, min(5, 9) = 5, while first_seen 9 is the representative's own.
TEST_F(SearchTest, OneRowPerLocationRepresentedByItsBestEntry) {
    auto books = create_collection(cat, "Livres", "books");
    auto outer = insert_root(cat, books, V1, "Livres", "offline", native("/media/old/Livres"));
    auto inner = insert_root(cat, books, V1, "Livres\\SF", "available", native("/media/disk/Livres/SF"));
    insert_file(cat, outer, {.relative = "SF\\dune.epub", .first_seen = 5});
    insert_file(cat, inner, {.relative = "dune.epub", .first_seen = 9});
    // Both roots available: the lower root id represents.
    auto a = insert_root(cat, books, V2, "A");
    auto b = insert_root(cat, books, V2, "A\\B");
    insert_file(cat, a, {.relative = "B\\x.pdf", .first_seen = 3});
    insert_file(cat, b, {.relative = "x.pdf", .first_seen = 1});
    // An available root whose entry is missing loses to an offline root.
    insert_file(cat, outer, {.relative = "SF\\gone.epub", .first_seen = 2});
    insert_file(cat, inner, {.relative = "gone.epub", .state = "missing"});
    // A file known only as missing is still listed.
    insert_file(cat, inner, {.relative = "lost.epub", .state = "missing"});

    SearchArgs args = in_collection(books);
    auto rows = find(args);
    // With no sort given, the rows come in name order.
    ASSERT_EQ(names(rows), (Names{"dune.epub", "gone.epub", "lost.epub", "x.pdf"}));
    EXPECT_EQ(rows[0].root_id, inner);
    EXPECT_EQ(rows[0].full_path, native("/media/disk/Livres/SF/dune.epub"));
    EXPECT_EQ(rows[0].detected, 5);
    EXPECT_EQ(rows[0].first_seen, 9);
    EXPECT_EQ(rows[0].preference, 1);
    EXPECT_EQ(rows[0].root_relative, "Livres\\SF");
    EXPECT_EQ(rows[0].collection_names, "Livres");
    EXPECT_EQ(rows[1].root_id, outer);
    EXPECT_EQ(rows[1].effective_state(), "offline");
    EXPECT_EQ(rows[2].state, "missing");
    EXPECT_EQ(rows[3].root_id, a);
    EXPECT_EQ(rows[3].detected, 1);

    // The first detection does not depend on the scope.
    args.scope = FolderScope{inner, ""};
    rows = find(args);
    ASSERT_EQ(names(rows), (Names{"dune.epub", "gone.epub", "lost.epub"}));
    EXPECT_EQ(rows[0].detected, 5);
    // gone.epub's only entry under the inner root is missing, yet it represents because it is the
    // only entry in scope.
    EXPECT_EQ(rows[1].root_id, inner);  // the only entry in scope represents, even missing
    // The scope selects entries of the given root. lost.epub is catalogued only under the inner
    // root, so it is absent here even though its volume path lies under Livres\SF.
    args.scope = FolderScope{outer, "SF"};
    EXPECT_EQ(names(find(args)), (Names{"dune.epub", "gone.epub"}));
    args.scope = FolderScope{outer, "S"};  // strictly inside the folder, not a name prefix
    EXPECT_TRUE(find(args).empty());
}

// "ab c" and "ab]" start like "ab" but are different folders, and in byte order ' ' sorts before
// '\' and ']' after it. They check that a covered folder is matched whole, not as a prefix,
// wherever its neighbours fall in the ordering.
TEST_F(SearchTest, RootsNestedInsideANestedRootListEachFileOnce) {
    // "L" holds "L\ab", which holds "L\ab\x": the folders of "L" that other roots cover are "ab"
    // and "ab\x", and files beside, between and after them are catalogued once.
    auto books = create_collection(cat, "Livres", "books");
    auto l = insert_root(cat, books, V1, "L");
    auto ab = insert_root(cat, books, V1, "L\\ab");
    auto x = insert_root(cat, books, V1, "L\\ab\\x");
    for (const char* relative : {"aa\\1.epub", "ab c\\2.epub", "ab\\3.epub", "ab\\zzz\\4.epub", "ab\\x\\5.epub",
                                 "ab]\\6.epub", "b\\7.epub", "8.epub"})
        insert_file(cat, l, {.relative = relative, .first_seen = 7});
    for (const char* relative : {"3.epub", "zzz\\4.epub", "x\\5.epub"}) insert_file(cat, ab, {.relative = relative, .first_seen = 4});
    insert_file(cat, x, {.relative = "5.epub", .first_seen = 2});

    // A collection scope and a library scope must agree, because the books library holds only this
    // collection.
    for (SearchArgs args : {in_collection(books), in_library("books")}) {
        auto rows = find(args);
        ASSERT_EQ(names(rows), (Names{"1.epub", "2.epub", "3.epub", "4.epub", "5.epub", "6.epub", "7.epub", "8.epub"}));
        // All three roots share a state, so l, the first root inserted, represents every file.
        for (const auto& row : rows) EXPECT_EQ(row.root_id, l) << row.name;
        EXPECT_EQ(rows[1].detected, 7);
        EXPECT_EQ(rows[3].detected, 4);
        EXPECT_EQ(rows[4].detected, 2);
        // Pages of any size, in both directions, put together give the whole list.
        for (bool descending : {false, true}) {
            Names all = names(rows);
            if (descending) std::reverse(all.begin(), all.end());
            for (std::int64_t limit : {1, 2, 3}) {
                Names paged;
                args.descending = descending;
                args.limit = limit;
                // The offset runs past the eight rows, so the last pages come back empty. Joined
                // together, the pages must equal the full list, with no location doubled or lost
                // at a page boundary.
                for (args.offset = 0; args.offset < 10; args.offset += limit)
                    for (const auto& row : find(args)) paged.push_back(row.name);
                EXPECT_EQ(paged, all) << limit << (descending ? " descending" : "");
            }
        }
    }
}

// dune.epub is catalogued in three collections, but Zèbre belongs to the movies library and is
// left out. The names are joined in folded order, so "bureau" comes before "Maison" despite its
// capital letter.
TEST_F(SearchTest, CollectionNamesOfALibraryInFoldedOrder) {
    auto maison = create_collection(cat, "Maison", "books");
    auto bureau = create_collection(cat, "bureau", "books");
    auto films = create_collection(cat, "Zèbre", "movies");
    auto m = insert_root(cat, maison, V1, "Livres");
    auto b = insert_root(cat, bureau, V1, "Livres\\SF");
    auto f = insert_root(cat, films, V1, "Livres");
    insert_file(cat, m, {.relative = "SF\\dune.epub"});
    insert_file(cat, b, {.relative = "dune.epub", .state = "missing"});
    insert_file(cat, f, {.relative = "SF\\dune.epub"});
    insert_file(cat, m, {.relative = "solo.epub"});

    for (std::string sort : {"nom", "collections"}) {
        SearchArgs args = in_library("books");
        args.sort = sort;
        auto rows = find(args);
        ASSERT_EQ(rows.size(), 2u);
        auto& dune = rows[0].name == "dune.epub" ? rows[0] : rows[1];
        auto& solo = rows[0].name == "dune.epub" ? rows[1] : rows[0];
        EXPECT_EQ(dune.collection_names, "bureau · Maison") << sort;
        // The bureau entry is missing, so Maison's available entry represents, and its collection
        // is the row's own.
        EXPECT_EQ(dune.collection_name, "Maison");
        EXPECT_EQ(solo.collection_names, "Maison");
        if (sort == "collections") {
            EXPECT_EQ(rows[0].name, "dune.epub");  // "bureau · …" before "maison"
        }
    }
    auto one = find(in_collection(bureau));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].collection_names, "bureau");
    // Default arguments name neither a collection nor a library, and the search returns nothing.
    EXPECT_TRUE(find(SearchArgs{}).empty());  // neither collection nor library
}

// In location order the files are S\B.txt and T\c on V1, then R\a.epub and R\b.PDF on V2. That
// order settles every tie, and it stays ascending even when the sort runs descending.
TEST_F(SearchTest, EverySortWithItsTieBreakAndPaging) {
    auto c = create_collection(cat, "C", "books");
    auto r1 = insert_root(cat, c, V2, "R");
    auto r2 = insert_root(cat, c, V1, "S", "offline");
    auto r3 = insert_root(cat, c, V1, "T", "new");
    // Equal values everywhere but for the sorted column, so ties fall to (volume, volume_path).
    insert_file(cat, r1, {.relative = "b.PDF", .size = 5, .modified = 1, .first_seen = 3});
    insert_file(cat, r1, {.relative = "a.epub", .size = 5, .modified = 2, .first_seen = 3, .state = "missing"});
    insert_file(cat, r2, {.relative = "B.txt", .size = 9, .modified = 1, .first_seen = 1});
    insert_file(cat, r3, {.relative = "c", .size = 1, .modified = 3, .first_seen = 2, .state = "error"});
    // volume order: V1 < V2; V1 holds S\B.txt then T\c

    struct Case {
        std::string sort;
        std::optional<bool> descending;
        Names expected;
    };
    // "taille", "modification" and "premiere_detection" default to descending. By size, 9 comes
    // first, then a.epub and b.PDF tie at 5 and go by location, then 1. For "etat", c sorts last:
    // its own state is error, but its root is new, and that decides its place.
    const Case cases[] = {
        {"nom", std::nullopt, {"a.epub", "b.PDF", "B.txt", "c"}},
        {"nom", true, {"c", "B.txt", "b.PDF", "a.epub"}},
        {"extension", std::nullopt, {"c", "a.epub", "b.PDF", "B.txt"}},
        {"taille", std::nullopt, {"B.txt", "a.epub", "b.PDF", "c"}},  // descending, ties still by location
        {"taille", false, {"c", "a.epub", "b.PDF", "B.txt"}},
        {"modification", std::nullopt, {"c", "a.epub", "B.txt", "b.PDF"}},
        {"premiere_detection", std::nullopt, {"a.epub", "b.PDF", "c", "B.txt"}},
        {"premiere_detection", false, {"B.txt", "c", "a.epub", "b.PDF"}},
        // absent < accès impossible < disponible < hors ligne < … < à synchroniser
        {"etat", std::nullopt, {"a.epub", "b.PDF", "B.txt", "c"}},
        {"etat", true, {"c", "B.txt", "b.PDF", "a.epub"}},
        {"collections", std::nullopt, {"B.txt", "c", "a.epub", "b.PDF"}},  // one name: by location
    };
    for (const auto& k : cases) {
        SearchArgs args = in_collection(c);
        args.sort = k.sort;
        args.descending = k.descending;
        // A sort without an explicit direction prints -1 in the failure message.
        EXPECT_EQ(names(find(args)), k.expected) << k.sort << " " << (k.descending ? *k.descending : -1);
        // Pages must be slices of the full order. Limit 2 at offset 1 gives elements 1 and 2;
        // limit -1 at offset 3 gives only the last one.
        args.limit = 2;
        args.offset = 1;
        EXPECT_EQ(names(find(args)), Names(k.expected.begin() + 1, k.expected.begin() + 3)) << k.sort;
        args.limit = -1;
        args.offset = 3;
        EXPECT_EQ(names(find(args)), Names{k.expected.back()}) << k.sort;
    }
    SearchArgs bad = in_collection(c);
    // A sort name outside the known set raises InvalidValue, so the text never becomes part of the
    // query.
    bad.sort = "fold(name); DROP TABLE entries";
    EXPECT_THROW(find(bad), InvalidValue);
}

TEST_F(SearchTest, StateOrderFollowsTheFrenchLabelsInEveryLanguage) {
    // Reads the French messages from the locales folder whose path is set when the tests are
    // built.
    std::ifstream in(fs::path(OMBRELIS_LOCALES_DIR) / "fr.json");
    auto french = nlohmann::json::parse(in);
    std::vector<std::pair<std::string, std::string>> expected;  // (folded French label, state)
    // Pairs each state's folded French label with the state. Sorting the pairs then orders by
    // label first.
    for (const auto& s : STATES) expected.emplace_back(fold(french.at(s.label).get<std::string>()), s.state);
    std::sort(expected.begin(), expected.end());
    Names order;
    for (const auto& [label, state] : expected) order.push_back(state);
    EXPECT_EQ(order, (Names{"missing", "error", "available", "offline", "partial", "relocate", "new"}));
    // state_order, callable from SQL, must return the same folded French label, whatever the
    // current language. An unknown state surfaces as a DatabaseError.
    cat.connect([&](db::Connection& c) {
        for (const auto& [label, state] : expected)
            EXPECT_EQ(c.query_text("SELECT state_order(?)", {state}), label);
        EXPECT_THROW(c.query_text("SELECT state_order('gone')"), DatabaseError);
    });
}

TEST_F(SearchTest, ExtensionFiltersAndShelves) {
    auto books = create_collection(cat, "Livres", "books");
    auto films = create_collection(cat, "Films", "movies");
    auto r = insert_root(cat, books, V1, "L");
    auto f = insert_root(cat, films, V1, "L");
    for (auto name : {"a.epub", "b.pdf", "c.txt", "d"}) insert_file(cat, r, {.relative = name});
    insert_file(cat, f, {.relative = "a.epub"});
    insert_file(cat, f, {.relative = "m.mkv"});

    struct Case {
        ExtensionCriterion extension;
        Names expected;
    };
    // No criterion lists every file. One string keeps that extension, and an empty string keeps
    // files with none, such as "d". A list keeps any of its extensions, and an entry that is no
    // extension matches nothing. An empty list shows nothing. The films rows never appear under
    // the books library.
    const Case cases[] = {
        {std::monostate{}, {"a.epub", "b.pdf", "c.txt", "d"}},
        {std::string("pdf"), {"b.pdf"}},
        {std::string(""), {"d"}},
        {std::vector<std::string>{"epub", "txt", "' OR 1"}, {"a.epub", "c.txt"}},
        {std::vector<std::string>{}, {}},
    };
    for (const auto& k : cases) {
        SearchArgs args = in_library("books");
        args.extension = k.extension;
        EXPECT_EQ(names(find(args)), k.expected);
    }

    // The same tag name in two libraries yields two distinct tags, so a shelf never crosses
    // libraries.
    auto sf = change_tag(cat, "books", "SF").value();
    auto movie_tag = change_tag(cat, "movies", "SF").value();
    classify(cat, "books", {{V1, "L\\a.epub"}, {V1, "L\\c.txt"}}, {{sf, true}}, {});
    classify(cat, "movies", {{V1, "L\\m.mkv"}}, {{movie_tag, true}}, {});
    set_favorites(cat, "books", {{V1, "L\\b.pdf"}}, true);
    set_favorites(cat, "movies", {{V1, "L\\a.epub"}}, true);

    SearchArgs args = in_library("books");
    args.shelf = Shelf{sf};
    EXPECT_EQ(names(find(args)), (Names{"a.epub", "c.txt"}));
    args.shelf = Shelf{movie_tag};  // a tag of another library shows nothing here
    EXPECT_TRUE(find(args).empty());
    // Favorites are kept per library. a.epub at V1 L\a.epub is a favorite only in movies, although
    // books catalogues the same location.
    args.shelf = Shelf{std::string(FAVORITES)};
    EXPECT_EQ(names(find(args)), (Names{"b.pdf"}));
    args.library = "movies";
    EXPECT_EQ(names(find(args)), (Names{"a.epub"}));
    args.shelf = Shelf{std::string("new")};
    EXPECT_THROW(find(args), InvalidValue);

    // Change shelves: only the listed locations, never missing ones; an empty set shows nothing.
    cat.connect([&](db::Connection& c) {
        c.execute("UPDATE entries SET state = 'missing' WHERE name = 'c.txt'");
    });
    SearchArgs changes = in_library("books");
    // Only a.epub survives. c.txt is now missing, and b.pdf exists on V1, not on V2 as listed.
    changes.locations = std::set<FileLocation>{{V1, "L\\a.epub"}, {V1, "L\\c.txt"}, {V2, "L\\b.pdf"}};
    EXPECT_EQ(names(find(changes)), (Names{"a.epub"}));
    // An empty set shows nothing, unlike an unset optional, which does not restrict the search.
    changes.locations->clear();
    EXPECT_TRUE(find(changes).empty());
}

// The V2 copy of dune.epub has first_seen 1, but detected is 3, the minimum over V1's two entries.
// First detection is counted per location on one volume, not per path.
TEST_F(SearchTest, AShelfListsEachShelvedLocationOnceOnItsOwnVolume) {
    // "L\\SF\\dune.epub" is under two nested roots of V1 and also exists on V2, where it is not
    // shelved; "L\\x.pdf" is shelved but in no searched collection.
    auto books = create_collection(cat, "Livres", "books");
    auto outer = insert_root(cat, books, V1, "L");
    auto inner = insert_root(cat, books, V1, "L\\SF");
    auto other = insert_root(cat, books, V2, "L");
    auto films = create_collection(cat, "Films", "movies");
    insert_file(cat, outer, {.relative = "SF\\dune.epub", .first_seen = 8});
    insert_file(cat, inner, {.relative = "dune.epub", .first_seen = 3});
    insert_file(cat, outer, {.relative = "ubik.epub", .first_seen = 4});
    insert_file(cat, other, {.relative = "SF\\dune.epub", .first_seen = 1});
    insert_file(cat, insert_root(cat, films, V1, "L"), {.relative = "x.pdf"});
    auto tag = change_tag(cat, "books", "SF").value();
    Selection shelved = {{V1, "L\\SF\\dune.epub"}, {V1, "L\\ubik.epub"}, {V1, "L\\x.pdf"}};
    classify(cat, "books", shelved, {{tag, true}}, {});
    set_favorites(cat, "books", shelved, true);

    for (Shelf shelf : {Shelf{tag}, Shelf{std::string(FAVORITES)}}) {
        SearchArgs args = in_library("books");
        args.shelf = shelf;
        auto rows = find(args);
        ASSERT_EQ(names(rows), (Names{"dune.epub", "ubik.epub"}));
        EXPECT_EQ(rows[0].volume, V1);
        EXPECT_EQ(rows[0].root_id, outer);
        EXPECT_EQ(rows[0].detected, 3);
    }
}

TEST_F(SearchTest, RealScanOfNestedRootsWithOneUnplugged) {
    // The fake volumes live under the test's temporary folder. Drive E is mounted only after the
    // files are written on the volume.
    ombrelis::testing::FakeVolumes fake{dir.path() / "volumes"};
    std::string volume = fake.add_volume();
    fs::path disk = fake.contents(volume);
    ombrelis::testing::write_file(disk / "Livres" / "SF" / "Dune.epub", "dune");
    ombrelis::testing::write_file(disk / "Livres" / "Notes.txt", "n");
    fake.mount(fake.drive("E"), volume);
    auto books = create_collection(cat, "Livres", "books");
    auto outer = add_root(cat, books, fake.drive("E") / "Livres", fake);
    auto inner = add_root(cat, books, fake.drive("E") / "Livres" / "SF", fake);
    // The first synchronization names no root; the second, further down, names only the outer one.
    synchronize(cat, books, std::nullopt, nullptr, fake);

    auto rows = find(in_collection(books));
    ASSERT_EQ(names(rows), (Names{"Dune.epub", "Notes.txt"}));
    EXPECT_EQ(rows[0].root_id, outer);  // both available: the lower id
    // volume_path uses backslashes whatever the system, while full_path is built from the mounted
    // drive.
    EXPECT_EQ(rows[0].volume_path, "Livres\\SF\\Dune.epub");
    EXPECT_EQ(rows[0].volume, volume);
    EXPECT_EQ(fs::path(rows[0].full_path), fake.drive("E") / "Livres" / "SF" / "Dune.epub");

    // The outer root is synchronized while unplugged and only then plugged back in. The catalogue
    // still marks it offline, so the inner root represents Dune.epub, and Notes.txt, which only
    // the outer root covers, shows an offline root.
    fake.unmount(fake.drive("E"));
    synchronize(cat, books, outer, nullptr, fake);  // the outer root goes offline
    fake.mount(fake.drive("E"), volume);
    rows = find(in_collection(books));
    ASSERT_EQ(names(rows), (Names{"Dune.epub", "Notes.txt"}));
    EXPECT_EQ(rows[0].root_id, inner);
    EXPECT_EQ(rows[1].root_state, "offline");
}

namespace {

// Books with works: work "Dune" of three files, work "Zebra" of three files, two lone files.
struct GroupedTest : SearchTest {
    // These members are initialized in declaration order, after the SearchTest base has built cat.
    // The offline root sits on V2.
    std::int64_t books = create_collection(cat, "Livres", "books");
    std::int64_t root = insert_root(cat, books, V1, "L");
    std::int64_t offline = insert_root(cat, books, V2, "M", "offline");
    std::int64_t dune = 0, zebra = 0;

    GroupedTest() {
        insert_file(cat, root, {.relative = "dune.pdf"});
        insert_file(cat, root, {.relative = "dune.epub", .state = "missing"});
        // The only member catalogued under the offline root, and the only one with a title of its
        // own.
        insert_file(cat, offline, {.relative = "dune-copy.epub", .title = "Arrakis"});
        // Its name starts like the Dune files, but it stays outside any work and sorts among them
        // by name.
        insert_file(cat, root, {.relative = "dune.epub2.epub", .size = 10});
        insert_file(cat, root, {.relative = "z1.mobi"});
        insert_file(cat, root, {.relative = "z2.epub"});
        insert_file(cat, root, {.relative = "z3.pdf"});
        insert_file(cat, root, {.relative = "alone.txt"});
        insert_file(cat, root, {.relative = "zz.txt"});
        // Works are made from (volume, volume path) pairs, which join each root's folder to the
        // file's relative path. The returned id is kept for assertions on work_id.
        dune = combine_work(cat, "Dune", {{V1, "L\\dune.pdf"}, {V1, "L\\dune.epub"}, {V2, "M\\dune-copy.epub"}},
                            {}, std::nullopt, {});
        zebra = combine_work(cat, "Aardvark", {{V1, "L\\z1.mobi"}, {V1, "L\\z2.epub"}, {V1, "L\\z3.pdf"}}, {},
                             std::nullopt, {});
    }
    SearchArgs grouped() {
        SearchArgs a = in_library("books");
        a.grouped = true;
        return a;
    }
};

}  // namespace

// A work row takes its sort key from the work's title and its name from its first member. Here
// dune.pdf leads the Dune work: it is available under a reachable root, which outranks being an
// EPUB, while dune.epub is missing and dune-copy.epub sits under the offline root.
TEST_F(GroupedTest, WorksAreOneRowWithTheirMembers) {
    auto rows = find(grouped());
    // "nom" sorts works by their title: Aardvark, alone.txt, Dune, dune.epub2.epub, zz.txt
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[0].is_work());
    EXPECT_EQ(rows[0].title, "Aardvark");
    EXPECT_EQ(rows[0].work_id, zebra);
    EXPECT_EQ(names(rows[0].members), (Names{"z2.epub", "z1.mobi", "z3.pdf"}));  // EPUB first
    EXPECT_EQ(rows[0].name, "z2.epub");
    EXPECT_FALSE(rows[1].is_work());
    EXPECT_EQ(rows[1].name, "alone.txt");
    EXPECT_FALSE(rows[1].work_id);
    EXPECT_EQ(rows[2].title, "Dune");
    // An available file under a reachable root first, then EPUB, then by location.
    EXPECT_EQ(names(rows[2].members), (Names{"dune.pdf", "dune.epub", "dune-copy.epub"}));
    // Members' ranks count from 1 in member order.
    EXPECT_EQ(rows[2].members[0].work_rank, 1);
    EXPECT_EQ(rows[2].members[2].work_rank, 3);
    EXPECT_EQ(rows[2].members[2].title, "Arrakis");  // members keep their own titles
    EXPECT_EQ(rows[2].work_title, "Dune");
    EXPECT_EQ(names({rows[3], rows[4]}), (Names{"dune.epub2.epub", "zz.txt"}));

}

// Limit and offset count groups, not files. Offset 5 is past the five groups, so that page is
// empty.
TEST_F(GroupedTest, PagesCountGroupsWhateverTheMembersSortedAmongTheFiles) {
    // By name, descending, the members z3, z2 and z1 sort among the first files; the groups are
    // zz.txt, dune.epub2.epub, the work Dune, alone.txt and the work Aardvark.
    struct Case {
        std::int64_t limit, offset;
        Names expected;
    };
    const Case cases[] = {
        {-1, 0, {"zz.txt", "dune.epub2.epub", "Dune", "alone.txt", "Aardvark"}},
        {2, 1, {"dune.epub2.epub", "Dune"}},
        {1, 4, {"Aardvark"}},
        {2, 5, {}},
    };
    for (const auto& c : cases) {
        SearchArgs a = grouped();
        a.descending = true;
        a.limit = c.limit;
        a.offset = c.offset;
        Names shown;
        for (const auto& row : find(a)) shown.push_back(row.is_work() ? row.title : row.name);
        EXPECT_EQ(shown, c.expected) << c.limit << " from " << c.offset;
    }
}

// The eight a-files are each catalogued twice, under root and under nested, giving sixteen entries
// for eight locations ahead of the works. Pages of 1 and 3 must still list each location once and
// join up into the full list.
TEST_F(GroupedTest, PagesOverNestedRootsListEachLocationOnce) {
    // More files of a nested root sort first than the page and the work members together.
    auto nested = insert_root(cat, books, V1, "L\\sub");
    for (int i = 1; i <= 8; ++i) {
        std::string name = "a" + std::to_string(i) + ".txt";
        insert_file(cat, root, {.relative = "sub\\" + name});
        insert_file(cat, nested, {.relative = name});
    }
    auto shown = [&](const SearchArgs& a) {
        Names out;
        for (const auto& row : find(a)) out.push_back(row.is_work() ? row.title : row.name);
        return out;
    };
    Names all = shown(grouped());
    ASSERT_EQ(all, (Names{"a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt", "a6.txt", "a7.txt", "a8.txt", "Aardvark",
                          "alone.txt", "Dune", "dune.epub2.epub", "zz.txt"}));
    for (std::int64_t limit : {1, 3}) {
        Names paged;
        SearchArgs a = grouped();
        a.limit = limit;
        for (a.offset = 0; a.offset < 15; a.offset += limit)
            for (auto& name : shown(a)) paged.push_back(name);
        EXPECT_EQ(paged, all) << limit;
    }
}

TEST_F(GroupedTest, AWorkIsShownWholeWhenOneMemberMatches) {
    SearchArgs args = grouped();
    args.query = "arrakis";
    auto rows = find(args);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Dune");
    ASSERT_EQ(rows[0].members.size(), 3u);
    // Only dune-copy.epub's title holds "arrakis", so only that member is flagged as matched,
    // while the whole work is still listed.
    EXPECT_EQ(rows[0].members[0].matched, 0);
    EXPECT_EQ(rows[0].members[2].matched, 1);
    EXPECT_EQ(rows[0].members[0].visible, 1);

    // Files outside the extension filter are never members.
    args.extension = std::vector<std::string>{"epub"};
    rows = find(args);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(names(rows[0].members), (Names{"dune.epub", "dune-copy.epub"}));

    // Limit 2 over two works of three files each: six rows folded into two work rows.
    SearchArgs two = grouped();
    two.query = "";
    two.extension = std::vector<std::string>{"pdf", "epub", "mobi"};
    two.sort = "taille";  // the works' first members have size 0: by their location
    two.descending = false;
    two.limit = 2;
    rows = find(two);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].members.size(), 3u);
    EXPECT_EQ(rows[1].members.size(), 3u);
    two.offset = 2;
    rows = find(two);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "dune.epub2.epub");
}

TEST_F(GroupedTest, ATagOnTheWorkShowsTheWholeGroup) {
    auto sf = change_tag(cat, "books", "SF").value();
    // The tag is set on the work itself, not on its files.
    classify_work(cat, dune, {{sf, true}}, {});
    auto tagged = change_tag(cat, "books", "lu").value();
    // Tagging one member file, z1.mobi, is enough for its whole work to show on that shelf when
    // grouping is on.
    classify(cat, "books", {{V1, "L\\z1.mobi"}}, {{tagged, true}}, {});

    SearchArgs args = grouped();
    args.shelf = Shelf{sf};
    auto rows = find(args);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].members.size(), 3u);
    args.shelf = Shelf{tagged};
    rows = find(args);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Aardvark");
    EXPECT_EQ(rows[0].members.size(), 3u);
    // Without grouping the work's tag is not the file's.
    args.grouped = false;
    args.shelf = Shelf{sf};
    EXPECT_TRUE(find(args).empty());
}

TEST(GroupedRows, FoldsRowsIntoFileAndWorkRows) {
    // Builds bare rows. Each title is prefixed with "t-" and each work title is "W" plus the id,
    // so the assertions can tell a member's title from its work's.
    auto row = [](std::string name, std::optional<std::int64_t> work, std::int64_t rank) {
        ResultRow r;
        r.name = name;
        r.title = "t-" + name;
        r.work_id = work;
        r.work_title = work ? "W" + std::to_string(*work) : "";
        r.work_rank = rank;
        return r;
    };
    // a and b share work 1 and fold into one work row. c, with no work, stays a file row. d alone
    // still becomes a work row with one member.
    auto out = grouped_rows({row("a", 1, 1), row("b", 1, 2), row("c", std::nullopt, 1), row("d", 2, 1)});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].is_work());
    EXPECT_EQ(out[0].title, "W1");
    EXPECT_EQ(out[0].name, "a");
    EXPECT_EQ(names(out[0].members), (Names{"a", "b"}));
    EXPECT_EQ(out[0].members[0].title, "t-a");
    EXPECT_FALSE(out[1].is_work());
    EXPECT_EQ(names(out[2].members), (Names{"d"}));
    // column looks a field up by its name. A work_id with no value comes back as monostate, and
    // "members" is not a column, so asking for it raises InvalidValue.
    EXPECT_EQ(std::get<std::string>(column(out[1], "name")), "c");
    EXPECT_EQ(std::get<std::int64_t>(column(out[2], "work_id")), 2);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(column(out[1], "work_id")));
    EXPECT_THROW(column(out[1], "members"), InvalidValue);
}

TEST(Fold, FoldsAsciiAndOtherRunsAlikeWhateverTheirLength) {
    // A run of 100 such characters is longer than fold's stack buffer for short runs, so the
    // longer path is exercised too.
    const std::string iota = "\u03b9\u0308\u0301";  // what U+0390 folds to
    std::string many, folded;
    for (int i = 0; i < 100; ++i) {  // longer than the stack buffer for short runs
        many += "\u0390";
        folded += iota;
    }
    struct Case {
        std::string text, expected;
    };
    // ß expands to ss, İ folds to i followed by a combining dot, and a byte that begins no valid
    // sequence becomes one U+FFFD.
    const Case cases[] = {
        {"ÀB ß İx ΐ!", "àb ss i\u0307x " + iota + "!"},
        {"Straße ÉTÉ", "strasse été"},
        {"a\xff" "B", "a\ufffd" "b"},
        {many, folded},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fold(c.text), c.expected) << c.text;
}

// fold goes through tables and ICU piece by piece; it must give what ICU gives for the whole text,
// invalid sequences (one U+FFFD each) included.
static std::string fold_by_icu(std::string_view text) {
    // Converts to UTF-16, replacing each invalid sequence with U+FFFD, then case-folds with the
    // default options and converts back. UTF-16 never needs more units than there are UTF-8 bytes,
    // and folding can triple the length, hence the buffer sizes. ICU calls return at once when
    // status already holds an error, so one check at the end covers all three.
    UErrorCode status = U_ZERO_ERROR;
    std::u16string wide(text.size() + 1, u'\0'), folded(text.size() * 3 + 1, u'\0');
    int32_t length = 0;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    int32_t folded_length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), wide.data(), length,
                                          U_FOLD_CASE_DEFAULT, &status);
    // No UTF-16 unit needs more than three UTF-8 bytes, so this bound holds even for surrogate
    // pairs.
    std::string out(static_cast<std::size_t>(folded_length) * 3, '\0');
    int32_t bytes = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes, folded.data(), folded_length, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

TEST(Fold, AgreesWithIcuOnEveryTwoByteCharacterAndOnMixedOrBrokenText) {
    // Builds the two-byte UTF-8 form of each code point from U+0080 to U+07FF between "A" and "Z".
    // For U+00E9, 0xE9 >> 6 = 3 gives lead byte 0xC3, and 0xE9 & 0x3F = 0x29 gives 0xA9. ASSERT
    // stops at the first code point that differs.
    for (char32_t c = 0x80; c < 0x800; ++c) {
        std::string text = "A";
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
        text += "Z";
        ASSERT_EQ(fold(text), fold_by_icu(text)) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    const std::string cases[] = {
        "Straße ÉTÉ", "\xCE\x90\xCE\xB0", "İstanbul", "\xE2\x84\xAA elvin", "ＡＢＣ", "\xF0\x90\x90\x80 Deseret",
        std::string("nul\0byte", 8), "\xE2\x82\xC3\xA9", "\xC3", "é\xC3", "\xC0\x80", "\xED\xA0\x80é",
        "\x80\xBFÉ", "\xF4\x90\x80\x80Ω", "\xE2\xC3\xA9\xE2", "\xDF\xBF\xE0\xA0\x80", "", "ǅungla ǰ ŉ ẞ ﬀ",
    };
    for (const auto& text : cases) EXPECT_EQ(fold(text), fold_by_icu(text)) << text;
    // Every ASCII byte, eight bytes at a time from each starting offset and then one by one.
    std::string ascii;
    // All 128 ASCII bytes, NUL included. Shifting the start by 0 to 7 bytes moves where each group
    // of eight begins, and the "é" in the middle forces a change between kinds of runs.
    for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
    for (std::size_t offset = 0; offset < 8; ++offset)
        EXPECT_EQ(fold(ascii.substr(offset) + "é" + ascii), fold_by_icu(ascii.substr(offset) + "é" + ascii)) << offset;
    // Random text over bytes chosen to meet every kind of sequence, broken ones included.
    const unsigned char alphabet[] = {'a', 'Q', ' ', 0x80, 0x9F, 0xBF, 0xC2, 0xC3, 0xCE, 0xDF, 0xE0, 0xE2,
                                      0xED, 0xEF, 0xF0, 0xF4, 0xF8, 0xFF, 0xA9, 0x90, 0x84, 0xAA};
    // A fixed seed makes every run meet the same texts, so a failure can be reproduced.
    std::mt19937 random(20261215);
    for (int round = 0; round < 20000; ++round) {
        // Lengths range from 0 to 11 bytes. Only the bytes of the alphabet are used, and the
        // failing text is printed byte by byte.
        std::string text(random() % 12, ' ');
        for (char& b : text) b = static_cast<char>(alphabet[random() % sizeof alphabet]);
        ASSERT_EQ(fold(text), fold_by_icu(text)) << ::testing::PrintToString(text);
    }
}

// A search stopped from another thread ends with Interrupted rather than an answer, also when the
// index of typed words narrows it.
TEST_F(SearchTest, ARaisedStopInterruptsTheSearch) {
    auto c = create_collection(cat, "C", "books");
    auto r = insert_root(cat, c, V1, "R");
    cat.connect([&](db::Connection& connection) {
        // A prepared statement is reset and rebound for each row, inserting 300 available entries
        // whose names all contain "dune".
        auto add = connection.prepare(
            "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified, "
            "first_seen, title, author, state) VALUES (?, ?, '', ?, ?, 'file', 'txt', 1, 1, 1, '', '', 'available')");
        for (int i = 0; i < 300; ++i) {
            std::string name = "dune " + std::to_string(i) + ".txt";
            add.reset();
            add.bind({r, name, name, "R\\" + name});
            add.run();
        }
    });
    SearchArgs args = in_collection(c);
    args.query = "dune";
    std::atomic<bool> stop{false};
    // All 300 rows match, but 200 come back, the page size that the default arguments allow.
    EXPECT_EQ(search(cat, args, &stop).size(), 200u);
    stop = true;
    // The flag is raised before the call, and the search throws Interrupted instead of returning
    // rows.
    EXPECT_THROW(search(cat, args, &stop), Interrupted);
    // Building the index of typed words sends the next search down its narrowed path, and the flag
    // must still stop it there.
    refresh_word_index(cat);
    EXPECT_THROW(search(cat, args, &stop), Interrupted);
    stop = false;
    // Lowering the flag again gives the same answer as before.
    EXPECT_EQ(search(cat, args, &stop).size(), 200u);
}
