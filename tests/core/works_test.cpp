// Works: proposed editions, the preview-and-confirm grouping and its refusals, members and tags.
#include <gtest/gtest.h>

#include <functional>

#include "core/store/collections.hpp"
#include "core/store/works.hpp"
#include "support/catalogue_rows.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::insert_file;
using ombrelis::testing::insert_root;
using ombrelis::testing::TempDir;

namespace {

// Volume prefix shared by the root and by every location that `at` builds, so locations and stored
// entries name the same volume.
const std::string V = "\\\\?\\volume{00000000-0000-0000-0000-00000000000b}\\";

// Location of a file inserted by the fixture: the root sits at relative "L" on V and each file's
// relative path is its bare name, so its volume path is "L\\" followed by the name.
FileLocation at(const std::string& name) { return {V, "L\\" + name}; }

struct WorksTest : ::testing::Test {
    // Members are initialized in declaration order, and each of the next three uses the one before
    // it (the catalogue file is in dir, books in cat, root in books), so this order must stay.
    TempDir dir;
    Catalogue cat{dir / "c.sqlite3"};
    std::int64_t books = create_collection(cat, "Livres", "books");
    std::int64_t root = insert_root(cat, books, V, "L");

    WorksTest() {
        ombrelis::testing::load_project_messages();
        // Five free files of the books library, all in one root; the tests group them by name.
        for (auto name : {"a.epub", "b.pdf", "c.mobi", "d.epub", "e.epub"}) insert_file(cat, root, {.relative = name});
    }
    // Runs f and returns the message key of the Failure it throws, or its what() text when it has
    // no message, so tests compare stable keys rather than wording; returns "no failure" when f
    // returns normally.
    std::string refusal(const std::function<void()>& f) {
        try {
            f();
        } catch (const Failure& e) {
            return e.message() ? e.message()->key() : e.what();
        }
        return "no failure";
    }
    // Previews and confirms in one step, so the preview is always current when it is confirmed;
    // tests that need a stale preview call combine_work themselves.
    std::int64_t group(const std::string& title, const std::vector<FileLocation>& locations,
                       const std::vector<std::int64_t>& ids = {}, std::optional<std::int64_t> target = std::nullopt) {
        return combine_work(cat, title, locations, ids, target, preview_work(cat, locations, ids));
    }
    // The single integer a query gives; the result is dereferenced unchecked, so the query must
    // produce a value.
    std::int64_t count(const std::string& sql) {
        return *cat.connect([&](db::Connection& c) { return c.query_integer(sql); });
    }
};

}  // namespace

TEST_F(WorksTest, GroupingAddingAndMerging) {
    auto first = group("Dune", {at("a.epub"), at("b.pdf")});
    EXPECT_EQ(works(cat), (std::vector<WorkRow>{{first, "Dune", 2}}));
    EXPECT_EQ(work_at(cat, at("b.pdf")), first);
    EXPECT_FALSE(work_at(cat, at("c.mobi")));
    // One free file on its own is refused, though a single file joined to an existing work is
    // accepted below.
    EXPECT_EQ(refusal([&] { group("Seul", {at("c.mobi")}); }), "choisissez_au_moins_deux_fichiers");

    // Adding a file to the work: the preview holds it, its title stays.
    EXPECT_EQ(preview_work(cat, {at("c.mobi")}, {first}), (WorkScope{{first, "Dune", 2}}));
    // With a target, the title passed in is ignored: the work keeps "Dune" and the call returns
    // the target's id.
    EXPECT_EQ(group("ignored", {at("c.mobi")}, {first}, first), first);
    EXPECT_EQ(works(cat), (std::vector<WorkRow>{{first, "Dune", 3}}));

    // A member with a free file and no target: both end in the member's work.
    EXPECT_EQ(group("x", {at("a.epub"), at("d.epub")}), first);
    EXPECT_EQ(works(cat), (std::vector<WorkRow>{{first, "Dune", 4}}));
}

TEST_F(WorksTest, MergeMovesMembersAndTags) {
    auto four = group("Four", {at("a.epub"), at("b.pdf")});
    auto nine = group("Nine", {at("d.epub"), at("e.epub")});
    auto t1 = change_tag(cat, "books", "t1").value();
    auto t2 = change_tag(cat, "books", "t2").value();
    classify_work(cat, four, {{t1, true}}, {});
    classify_work(cat, nine, {{t1, true}, {t2, true}}, {});

    // A merge needs neither files nor a title: the listed works go into the target, which keeps
    // its title "Four" and gains nine's two members.
    EXPECT_EQ(group("", {}, {nine, four}, four), four);
    EXPECT_EQ(works(cat), (std::vector<WorkRow>{{four, "Four", 4}}));
    // t1 was on both works but appears once here, and work_tags keeps two rows, so the merged
    // work's tags form a set.
    auto tags = work_classification(cat, four);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], (TagCount{t1, "t1", 1}));
    EXPECT_EQ(tags[1], (TagCount{t2, "t2", 1}));
    EXPECT_EQ(count("SELECT count(*) FROM works"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM work_tags"), 2);
}

TEST_F(WorksTest, AGroupingChangedSinceItsPreviewIsRefused) {
    auto four = group("Four", {at("a.epub"), at("b.pdf")});
    // Preview taken before another grouping changes four, so it is stale by the time it is
    // confirmed.
    auto seen = preview_work(cat, {at("c.mobi")}, {four});
    group("", {at("d.epub")}, {four}, four);  // another window adds a member meanwhile
    auto before = works(cat);
    EXPECT_EQ(refusal([&] { combine_work(cat, "", {at("c.mobi")}, {four}, four, seen); }),
              "le_regroupement_a_change_dans_une_autre_fenetre");
    // The refusal leaves the catalogue exactly as it was.
    EXPECT_EQ(works(cat), before);
    EXPECT_FALSE(work_at(cat, at("c.mobi")));

    // A work gone meanwhile; a file that left the books library.
    auto gone = preview_work(cat, {}, {four});
    remove_work_member(cat, four, at("a.epub"));
    remove_work_member(cat, four, at("b.pdf"));
    remove_work_member(cat, four, at("d.epub"));
    EXPECT_EQ(refusal([&] { combine_work(cat, "", {at("c.mobi")}, {four}, four, gone); }),
              "un_ouvrage_a_change_dans_une_autre_fenetre");
    // A fresh preview of the vanished work is refused with the same key.
    EXPECT_EQ(refusal([&] { preview_work(cat, {}, {four}); }), "un_ouvrage_a_change_dans_une_autre_fenetre");

    auto free = preview_work(cat, {at("a.epub"), at("b.pdf")}, {});
    // Moving the collection to the movies library takes its files out of books, which the preview
    // taken earlier cannot reflect.
    move_collection(cat, books, "movies");
    EXPECT_EQ(refusal([&] { combine_work(cat, "T", {at("a.epub"), at("b.pdf")}, {}, std::nullopt, free); }),
              "un_fichier_ne_figure_plus_dans_la_bibliotheque");
    // A location that was never catalogued gets the same refusal as a file that left the library.
    EXPECT_EQ(refusal([&] { group("T", {at("a.epub"), {V, "L\\never.epub"}}); }),
              "un_fichier_ne_figure_plus_dans_la_bibliotheque");
    // None of the refused calls created a work, and four was already deleted.
    EXPECT_TRUE(works(cat).empty());
}

TEST_F(WorksTest, RemovingMembersAndTheLastOne) {
    auto w = group("W", {at("a.epub"), at("b.pdf"), at("c.mobi")});
    auto t = change_tag(cat, "books", "t").value();
    classify_work(cat, w, {{t, true}}, {"Nouveau"});
    EXPECT_EQ(work_classification(cat, w)[0].count, 1);  // "Nouveau"
    remove_work_member(cat, w, at("c.mobi"));
    remove_work_member(cat, w, at("d.epub"));  // not a member: nothing
    EXPECT_EQ(works(cat), (std::vector<WorkRow>{{w, "W", 2}}));
    remove_work_member(cat, w, at("a.epub"));
    EXPECT_EQ(works(cat), (std::vector<WorkRow>{{w, "W", 1}}));  // a work may keep one member
    remove_work_member(cat, w, at("b.pdf"));
    EXPECT_TRUE(works(cat).empty());
    // Deleting the last member deletes the work together with its tag rows.
    EXPECT_EQ(count("SELECT count(*) FROM works"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM work_tags"), 0);

    // Tags of a work that is gone, or tags that are gone.
    EXPECT_EQ(refusal([&] { classify_work(cat, w, {}, {}); }), "cet_ouvrage_a_change_dans_une_autre_fenetre");
    auto v = group("V", {at("a.epub"), at("b.pdf")});
    auto film = change_tag(cat, "movies", "film").value();
    // A tag of the movies library cannot classify a books work, and the new name "Encore" given in
    // the same call is not created either.
    EXPECT_EQ(refusal([&] { classify_work(cat, v, {{film, true}}, {"Encore"}); }),
              "un_tag_a_change_dans_une_autre_fenetre_rouvrez");
    // A new tag name equal to an existing books tag is refused.
    EXPECT_EQ(refusal([&] { classify_work(cat, v, {}, {"t"}); }), "ce_nom_de_tag_existe_deja_dans_cette");
    EXPECT_EQ(count("SELECT count(*) FROM tags WHERE name = 'Encore'"), 0);
    classify_work(cat, v, {{t, true}}, {});
    // Unchecking a tag removes the work's row for it.
    classify_work(cat, v, {{t, false}}, {});
    EXPECT_EQ(count("SELECT count(*) FROM work_tags"), 0);
}

TEST_F(WorksTest, SuggestedEditionsNeedTwoFormatsOfOneBook) {
    auto other = create_collection(cat, "Autres", "books");
    auto films = create_collection(cat, "Films", "movies");
    auto r2 = insert_root(cat, other, V, "M");
    auto r3 = insert_root(cat, films, V, "N");
    // Same book as the searched row despite the trailing space, the doubled inner space and the
    // different case.
    insert_file(cat, root, {.relative = "dune.epub", .title = "Dune ", .author = "Frank  HERBERT"});
    insert_file(cat, r2, {.relative = "dune.pdf", .title = "dune", .author = "Frank Herbert"});
    insert_file(cat, r2, {.relative = "dune2.epub", .title = "DUNE", .author = "frank herbert"});
    insert_file(cat, r2, {.relative = "dune.txt", .title = "Dune", .author = "Frank Herbert"});   // not a book
    insert_file(cat, r3, {.relative = "dune.mobi", .title = "Dune", .author = "Frank Herbert"});  // not books
    insert_file(cat, r2, {.relative = "solo.epub", .title = "Solo", .author = "X"});
    insert_file(cat, r2, {.relative = "solo2.epub", .title = "Solo", .author = "X"});

    ResultRow row;
    row.title = "DUNE";
    row.author = "frank herbert";
    // Suggestions span both collections of the books library but leave out the text file and the
    // movies library.
    auto found = suggested_editions(cat, row);
    std::vector<std::string> names;
    for (const auto& r : found) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"dune.epub", "dune.pdf", "dune2.epub"}));
    row.title = "Solo";
    row.author = "X";
    EXPECT_TRUE(suggested_editions(cat, row).empty());  // two EPUB copies are not editions
    row.title = "Dune";
    // A blank author yields no suggestion, even when the title matches.
    row.author = " ";
    EXPECT_TRUE(suggested_editions(cat, row).empty());
}
