// Tags and favourites: naming rules, counts, classifying a selection, refusals that write nothing.
#include <gtest/gtest.h>

#include <thread>

#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/works.hpp"
#include "support/catalogue_rows.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::TempDir;

namespace {

const std::string V = "\\\\?\\volume{00000000-0000-0000-0000-00000000000a}\\";

// Each test gets a fresh catalogue file in its own temporary folder; the constructor loads the
// project's messages so that refusals carry a message whose key can be compared.
struct ClassificationTest : ::testing::Test {
    TempDir dir;
    Catalogue cat{dir / "c.sqlite3"};

    ClassificationTest() { ombrelis::testing::load_project_messages(); }

    // Prefers the key of the message the Failure carries and falls back to its what() text, so a
    // failure without a message still gives a comparable string.
    std::string key_of(const Failure& f) { return f.message() ? f.message()->key() : std::string(f.what()); }
    template <typename F>
    std::string refusal(F&& f) {
        try {
            f();
        } catch (const Failure& e) {
            return key_of(e);
        }
        return "no failure";
    }
    // The table name is pasted into the SQL, so only fixed names from these tests go here; the
    // result is dereferenced because count(*) always yields a row.
    std::int64_t count(const std::string& table) {
        return *cat.connect([&](db::Connection& c) { return c.query_integer("SELECT count(*) FROM " + table); });
    }
    // Reads SQLite's AUTOINCREMENT counter for tags, which moves only when an id is spent, even if
    // that row is later deleted; before any tag exists there is no row and the result is 1.
    // Example: after tags 1 and 2, with 2 deleted, it still gives 3.
    std::int64_t next_tag_id() {
        return cat.connect([&](db::Connection& c) {
            return c.query_integer("SELECT seq FROM sqlite_sequence WHERE name = 'tags'").value_or(0) + 1;
        });
    }
    // Keeps the order in which tags() returns them; the assertions below expect it to ignore case,
    // e.g. "Lu" before "SCIENCE-fiction".
    std::vector<std::string> tag_names(const std::string& library) {
        std::vector<std::string> out;
        for (const auto& t : tags(cat, library)) out.push_back(t.name);
        return out;
    }
};

// Every location in this file sits on the single volume V, with path relative to it.
FileLocation at(const std::string& path) { return {V, path}; }

}  // namespace

TEST_F(ClassificationTest, TagNamesAreTrimmedUniquePerLibraryAndListedByKey) {
    // Without an id, change_tag creates the tag and returns its id; the surrounding blanks are
    // trimmed before storing.
    auto sf = change_tag(cat, "books", "  science-fiction ").value();
    EXPECT_EQ(tag_names("books"), std::vector<std::string>{"science-fiction"});
    auto before = next_tag_id();
    // Names clash case-insensitively within one library, so this meets the trimmed
    // "science-fiction".
    EXPECT_EQ(refusal([&] { change_tag(cat, "books", "Science-Fiction"); }), "ce_nom_de_tag_existe_deja_dans_cette");
    // A tab and a no-break space count as blank, like an ASCII space.
    EXPECT_EQ(refusal([&] { change_tag(cat, "books", " \t\u00a0"); }), "donnez_un_nom_au_tag");
    EXPECT_EQ(refusal([&] { change_tag(cat, "nowhere", "x"); }), "bibliotheque_inconnue");
    EXPECT_EQ(next_tag_id(), before);  // nothing written, no id spent
    // The same name in another library is a separate tag and is accepted.
    EXPECT_TRUE(change_tag(cat, "movies", "Science-Fiction").has_value());

    // Renaming: a case change of the same tag is allowed and stored as typed; another tag's name is not.
    EXPECT_FALSE(change_tag(cat, "books", "SCIENCE-fiction", sf).has_value());
    auto lu = change_tag(cat, "books", "Lu").value();
    EXPECT_EQ(refusal([&] { change_tag(cat, "books", "science-FICTION", lu); }), "ce_nom_de_tag_existe_deja_dans_cette");
    EXPECT_EQ(tag_names("books"), (std::vector<std::string>{"Lu", "SCIENCE-fiction"}));
    // An id that no longer exists is not an error; the call changes nothing.
    change_tag(cat, "books", "Ailleurs", 9999);  // gone meanwhile: nothing, no failure
    change_tag(cat, "movies", "Ailleurs", sf);   // a tag of another library: nothing
    EXPECT_EQ(tag_names("books"), (std::vector<std::string>{"Lu", "SCIENCE-fiction"}));

    // A deleted tag's id is never handed out again.
    delete_tag(cat, "books", lu);
    EXPECT_GT(change_tag(cat, "books", "Lu").value(), lu);
}

TEST_F(ClassificationTest, CountsAndChangesOnASelection) {
    auto a = change_tag(cat, "books", "a").value();
    auto b = change_tag(cat, "books", "b").value();
    auto other = change_tag(cat, "movies", "a").value();
    Selection three{at("x"), at("y"), at("z")};
    // classify takes a selection, a list of (tag id, on or off) changes and a list of new names:
    // afterwards x and y carry b and z carries a.
    classify(cat, "books", {at("x"), at("y")}, {{b, true}}, {});
    classify(cat, "books", {at("z")}, {{a, true}}, {});
    // The same three locations carry the movies tag; every count below is per library.
    classify(cat, "movies", three, {{other, true}}, {});
    set_favorites(cat, "books", {at("y")}, true);
    set_favorites(cat, "books", {at("y")}, true);  // twice: still one row
    set_favorites(cat, "movies", three, true);
    // One books favourite (y, stored once despite two calls) plus three in movies gives 4.
    EXPECT_EQ(count("favorites"), 4);

    auto counts = classification(cat, "books", three);
    // Each tag of the library is listed with how many locations of the selection carry it: a on z
    // only, b on x and y.
    EXPECT_EQ(counts.tags, (std::vector<TagCount>{{a, "a", 1}, {b, "b", 2}}));
    EXPECT_EQ(counts.favorites, 1);

    // Taking b off touches b only; new names are created and put on the whole selection.
    classify(cat, "books", three, {{b, false}}, {"Nouveau"});
    counts = classification(cat, "books", three);
    ASSERT_EQ(counts.tags.size(), 3u);
    EXPECT_EQ(counts.tags[0], (TagCount{a, "a", 1}));
    // b stays listed with a count of 0, because the tag itself still exists.
    EXPECT_EQ(counts.tags[1], (TagCount{b, "b", 0}));
    EXPECT_EQ(counts.tags[2].name, "Nouveau");
    EXPECT_EQ(counts.tags[2].count, 3);
    // The books change left the movies tag on all three locations.
    EXPECT_EQ(classification(cat, "movies", three).tags[0].count, 3);

    set_favorites(cat, "books", three, false);
    // Clearing favourites in books leaves the three movies favourites in place.
    EXPECT_EQ(classification(cat, "books", three).favorites, 0);
    EXPECT_EQ(classification(cat, "movies", three).favorites, 3);
}

TEST_F(ClassificationTest, RefusalsWriteNothing) {
    auto a = change_tag(cat, "books", "a").value();
    auto gone = change_tag(cat, "books", "gone").value();
    auto film = change_tag(cat, "movies", "film").value();
    delete_tag(cat, "books", gone);
    auto tags_before = count("tags");
    auto next = next_tag_id();

    // Because one listed tag was deleted, the whole call is refused before any write, so "Neuf" is
    // not created either.
    EXPECT_EQ(refusal([&] { classify(cat, "books", {at("x")}, {{a, true}, {gone, true}}, {"Neuf"}); }),
              "un_tag_a_change_dans_une_autre_fenetre_rouvrez");
    // A tag id belonging to another library is refused with the same key as a deleted one.
    EXPECT_EQ(refusal([&] { classify(cat, "books", {at("x")}, {{film, true}}, {}); }),
              "un_tag_a_change_dans_une_autre_fenetre_rouvrez");
    // Two new names differing only by case clash with each other even though neither exists yet.
    EXPECT_EQ(refusal([&] { classify(cat, "books", {at("x")}, {{a, true}}, {"Neuf", "NEUF"}); }),
              "ce_nom_de_tag_existe_deja_dans_cette");
    // "A" clashes with the existing tag "a", so the new name is refused with the duplicate-name
    // key.
    EXPECT_EQ(refusal([&] { classify(cat, "books", {at("x")}, {{a, true}}, {"Neuf", "A"}); }),
              "ce_nom_de_tag_existe_deja_dans_cette");
    EXPECT_EQ(count("tags"), tags_before);
    EXPECT_EQ(count("file_tags"), 0);
    // No refused call spent an id: the AUTOINCREMENT counter is where it was before them.
    EXPECT_EQ(next_tag_id(), next);

    // While another writer holds the lock, every write fails at once.
    auto lock = cat.write_lock();
    std::string busy;
    // The write runs on another thread and returns the busy key at once instead of waiting for the
    // lock to be released.
    std::thread([&] { busy = refusal([&] { set_favorites(cat, "books", {at("x")}, true); }); }).join();
    EXPECT_EQ(busy, "catalogue_occupe_attendez_la_fin_de_loperation");
    // Even on the thread that holds the lock, a write is refused as busy.
    EXPECT_EQ(refusal([&] { change_tag(cat, "books", "b"); }), "catalogue_occupe_attendez_la_fin_de_loperation");
}

TEST_F(ClassificationTest, DeletingATagTakesItOffFilesAndWorksAndTagsFollowTheLocation) {
    auto books = create_collection(cat, "Livres", "books");
    auto root = ombrelis::testing::insert_root(cat, books, V, "L");
    ombrelis::testing::insert_file(cat, root, {.relative = "a.epub"});
    ombrelis::testing::insert_file(cat, root, {.relative = "a.pdf"});
    auto t = change_tag(cat, "books", "t").value();
    auto keep = change_tag(cat, "books", "keep").value();
    // a.epub carries both t and keep; a.pdf carries none.
    classify(cat, "books", {at("L\\a.epub")}, {{t, true}, {keep, true}}, {});
    // The two files are combined into a work named "A", and t is then put on the work itself.
    auto work = combine_work(cat, "A", {at("L\\a.epub"), at("L\\a.pdf")}, {}, std::nullopt, {});
    classify_work(cat, work, {{t, true}}, {});

    // The tag is kept by location: a root removed and added again finds it in place.
    cat.connect([&](db::Connection& c) {
        // Roots and entries are removed directly; file tags stay, since they are stored by volume
        // and path rather than by entry.
        c.execute("DELETE FROM entries");
        c.execute("DELETE FROM roots");
    });
    EXPECT_EQ(classification(cat, "books", {at("L\\a.epub")}).tags.size(), 2u);
    // Sorted by name, tags[1] is t, still found on a.epub through its location alone.
    EXPECT_EQ(classification(cat, "books", {at("L\\a.epub")}).tags[1].count, 1);

    delete_tag(cat, "books", t);
    delete_tag(cat, "movies", keep);  // not a tag of that library: nothing
    // Only keep on a.epub is left: deleting t removed its file tag and its work tag, and the
    // delete through movies did nothing.
    EXPECT_EQ(count("file_tags"), 1);
    EXPECT_EQ(count("work_tags"), 0);
    EXPECT_EQ(tags(cat, "books"), (std::vector<TagRow>{{keep, "keep"}}));
}
