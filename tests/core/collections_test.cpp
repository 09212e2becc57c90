/*
 * Exercises the collection store against a real catalogue file: creating, renaming, moving and
 * deleting collections, listing them per library, keeping extension filters per collection or per
 * library, building the SQL predicates for file filters, and reading preferences back. The fixture
 * writes roots and entries with raw SQL, so each test picks its own ids and paths. It also reads
 * the collections id counter to prove that refused calls spend no id. Refusals are told apart by
 * exception type and message key, and the lock test shows name checks run before the write lock is
 * taken.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "core/store/collections.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::TempDir;

namespace {

// Every test opens its own catalogue in a fresh temporary folder, so ids start from the beginning
// each time.
struct CollectionsTest : ::testing::Test {
    TempDir dir;
    Catalogue cat{dir / "c.sqlite3"};

    // Last id handed out for collections; the dereference assumes the row exists, which holds once
    // a collection has been created.
    std::int64_t counter() {
        return *cat.connect([](db::Connection& c) {
            return c.query_integer("SELECT last_id FROM catalogue_ids WHERE kind = 'collections'");
        });
    }
    std::string key_of(const Failure& f) { return f.message() ? f.message()->key() : std::string(f.what()); }

    // Inserts a root with a chosen id, so entries can name root 1 or 2; its relative path is "r"
    // followed by the id.
    std::int64_t add_root(std::int64_t collection, std::int64_t id) {
        cat.connect([&](db::Connection& c) {
            c.execute("INSERT INTO roots (id, collection_id, path, volume, relative) VALUES (?, ?, '/m', 'v', ?)",
                      {id, collection, "r" + std::to_string(id)});
        });
        return id;
    }
    // The relative path also serves as name and volume path; size and times are zero, the state is
    // available, and the kind defaults to "file".
    void add_entry(std::int64_t root, const std::string& relative, const std::string& ext,
                   const std::string& kind = "file") {
        cat.connect([&](db::Connection& c) {
            c.execute(
                "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified,"
                " first_seen, title, author, state) VALUES (?, ?, '', ?, ?, ?, ?, 0, 0, 0, '', '', 'available')",
                {root, relative, relative, relative, kind, ext});
        });
    }
};

// Joins name and library as "name@library" so order and library are checked in one comparison.
std::vector<std::string> names(const std::vector<CollectionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name + "@" + r.library);
    return out;
}

}  // namespace

TEST_F(CollectionsTest, CreateTrimsOrdersAndFiles) {
    // Leading and trailing blanks are trimmed, so this collection lists as "Romans".
    auto romans = create_collection(cat, "  Romans  ", "books");
    // A collection created without a library lists under "unclassified".
    create_collection(cat, "romans");  // differs by case only: allowed
    create_collection(cat, "Banana", "music");
    create_collection(cat, "apple");
    create_collection(cat, "cherry", "books");
    // The order ignores case: apple, Banana, cherry, then the two spellings of romans.
    EXPECT_EQ(names(collections(cat)), (std::vector<std::string>{"apple@unclassified", "Banana@music",
                                                                 "cherry@books", "Romans@books",
                                                                 "romans@unclassified"}));
    EXPECT_EQ(names(collections(cat, "books")), (std::vector<std::string>{"cherry@books", "Romans@books"}));
    EXPECT_EQ(names(collections(cat, "unclassified")),
              (std::vector<std::string>{"apple@unclassified", "romans@unclassified"}));
    move_collection(cat, romans, "unclassified");
    EXPECT_EQ(collections(cat, "books").size(), 1u);
    // Unclassified collections have no row in collection_libraries: after the move only cherry
    // (books) and Banana (music) have one.
    EXPECT_EQ(cat.connect([](db::Connection& c) { return c.query_integer("SELECT count(*) FROM collection_libraries"); }), 2);
}

TEST_F(CollectionsTest, InvalidValuesChangeNothingAndConsumeNoId) {
    create_collection(cat, "Romans");
    auto before = counter();
    struct Case {
        std::function<void()> run;
        std::string key;
    };
    // Collection 99 never exists, while id 1 is the "Romans" made above, so only its blank new
    // name is wrong there.
    std::vector<Case> cases = {
        {[&] { create_collection(cat, " \t\u00a0 "); }, "donnez_un_nom_a_la_collection"},
        {[&] { create_collection(cat, "New", "comics"); }, "bibliotheque_inconnue"},
        {[&] { rename_collection(cat, 99, "x"); }, "cette_collection_nexiste_plus"},
        {[&] { move_collection(cat, 99, "books"); }, "cette_collection_nexiste_plus"},
        {[&] { delete_collection(cat, 99); }, "cette_collection_nexiste_plus"},
        {[&] { rename_collection(cat, 1, "   "); }, "donnez_un_nom_a_la_collection"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << "no failure for " << c.key;
        } catch (const InvalidValue& e) {
            EXPECT_EQ(key_of(e), c.key);
        }
    }
    try {
        // An exact duplicate name is refused by the database's uniqueness constraint even in
        // another library, whereas a case-only difference was accepted in the previous test.
        create_collection(cat, "Romans", "books");
        ADD_FAILURE();
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.is_uniqueness_violation());
    }
    // Neither the InvalidValue refusals nor the constraint failure moved the id counter.
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(names(collections(cat)), std::vector<std::string>{"Romans@unclassified"});
}

TEST_F(CollectionsTest, NameValidationHappensBeforeTheLock) {
    // With the write lock held here, a blank name must still fail on validation rather than on the
    // lock.
    auto lock = cat.write_lock();
    try {
        create_collection(cat, "   ");
        FAIL();
    } catch (const InvalidValue& e) {
        EXPECT_EQ(key_of(e), "donnez_un_nom_a_la_collection");
    }
    // A valid name gets past validation and then fails with OsError on the held lock; saving a
    // preference needs the lock as well.
    EXPECT_THROW(create_collection(cat, "ok"), OsError);
    EXPECT_THROW(save_groups_enabled(cat, true), OsError);
}

TEST_F(CollectionsTest, DeleteRemovesRootsAndEntriesButKeepsTagsAndIds) {
    auto a = create_collection(cat, "A", "books");
    auto b = create_collection(cat, "B", "books");
    add_root(a, 1);
    add_root(b, 2);
    add_entry(1, "x.epub", "epub");
    add_entry(2, "y.epub", "epub");
    set_extension_filter(cat, a, ExtensionSet{"epub"});
    cat.connect([](db::Connection& c) {
        // The tag and file tag are written raw; the file tag is not tied to any root or entry row.
        c.execute("INSERT INTO tags (library, name, name_key) VALUES ('books', 'T', 't')");
        c.execute("INSERT INTO file_tags VALUES (1, 'v', 'x.epub')");
    });
    delete_collection(cat, b);
    rename_collection(cat, a, "Z");
    delete_collection(cat, a);
    cat.connect([](db::Connection& c) {
        // Deleting both collections empties every table tied to them, while the file tag survives.
        for (const char* table : {"roots", "entries", "collection_libraries", "extension_filters", "collections"})
            EXPECT_EQ(c.query_integer(std::string("SELECT count(*) FROM ") + table), 0) << table;
        EXPECT_EQ(c.query_integer("SELECT count(*) FROM file_tags"), 1);
    });
    // Ids 1 and 2 went to A and B and are not reused after deletion, so the next collection gets
    // 3.
    EXPECT_EQ(create_collection(cat, "C"), 3);
}

TEST_F(CollectionsTest, ExtensionsAndFiltersPerScope) {
    auto a = create_collection(cat, "A", "books");
    auto m = create_collection(cat, "M");
    add_root(a, 1);
    add_root(m, 2);
    add_entry(1, "b.pdf", "pdf");
    add_entry(1, "a.epub", "epub");
    add_entry(1, "noext", "");
    add_entry(1, "dir.x", "", "dir");
    add_entry(2, "s.mp3", "mp3");
    // Distinct extensions of file entries, sorted, with "" for a file without one; the "dir" entry
    // is left out even though its name has a dot.
    EXPECT_EQ(extensions(cat, a), (std::vector<std::string>{"", "epub", "pdf"}));
    EXPECT_EQ(extensions(cat, std::nullopt, "books"), (std::vector<std::string>{"", "epub", "pdf"}));
    // By library: books reaches root 1 through A, unclassified reaches root 2 through M, and no
    // scope at all gives nothing.
    EXPECT_EQ(extensions(cat, std::nullopt, "unclassified"), std::vector<std::string>{"mp3"});
    EXPECT_TRUE(extensions(cat, std::nullopt, std::nullopt).empty());

    EXPECT_FALSE(extension_filter(cat, a).has_value());
    // Duplicates are dropped and the set is stored as a sorted JSON array, with ", " between
    // items.
    set_extension_filter(cat, a, ExtensionSet{"pdf", "epub", "pdf"});
    EXPECT_EQ(cat.connect([&](db::Connection& c) {
        return *c.query_text("SELECT extensions FROM extension_filters WHERE collection_id = ?", {a});
    }),
              "[\"epub\", \"pdf\"]");
    EXPECT_EQ(extension_filter(cat, a), (ExtensionSet{"epub", "pdf"}));
    set_extension_filter(cat, a, ExtensionSet{});
    // An empty set is kept as an empty filter, distinct from no filter, which only nullopt gives.
    EXPECT_EQ(extension_filter(cat, a), ExtensionSet{});
    set_extension_filter(cat, a, std::nullopt);
    EXPECT_FALSE(extension_filter(cat, a).has_value());

    set_extension_filter(cat, std::nullopt, ExtensionSet{"flac"}, "music");
    // A library-wide filter is stored apart from the collection filters, so A still has none.
    EXPECT_EQ(extension_filter(cat, std::nullopt, "music"), ExtensionSet{"flac"});
    EXPECT_FALSE(extension_filter(cat, a).has_value());

    delete_collection(cat, m);
    try {
        // Writing a filter for a deleted collection fails with a database error that is not a
        // uniqueness violation.
        set_extension_filter(cat, m, ExtensionSet{"x"});
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_FALSE(e.is_uniqueness_violation());
    }
}

TEST(ExtensionFilterJson, WrittenFormAndReading) {
    struct Case {
        ExtensionSet set;
        std::string json;
    };
    std::vector<Case> cases = {
        {{}, "[]"},
        {{""}, "[\"\"]"},
        {{"pdf", "epub"}, "[\"epub\", \"pdf\"]"},
        {{"é", "a\"b", "\x7f"}, "[\"a\\\"b\", \"\\u007f\", \"\\u00e9\"]"},
        {{"\xF0\x9F\x93\x9A"}, "[\"\\ud83d\\udcda\"]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extension_filter_json(c.set), c.json);
        EXPECT_EQ(parse_extension_filter(c.json), c.set) << c.json;
    }
    // Reading also drops duplicates and sorts, since the result is a set.
    EXPECT_EQ(parse_extension_filter("[\"b\",\"a\",\"b\"]"), (ExtensionSet{"a", "b"}));
    // Any JSON array of strings: white space anywhere, every escape, and a lone surrogate (as
    // the writer gives for such bytes in a name), which reads back as those bytes.
    EXPECT_EQ(parse_extension_filter(" [ \"\\ud800\" ,\n\"\\/\\t\\u00E9\" ] "), (ExtensionSet{"\xED\xA0\x80", "/\t\u00e9"}));
    EXPECT_EQ(extension_filter_json(ExtensionSet{"\xED\xA0\x80"}), "[\"\\ud800\"]");
    // Two lone surrogates in a row, in reverse order, each become their own three bytes rather
    // than a pair.
    EXPECT_EQ(parse_extension_filter("[\"\\udc00\\ud800x\"]"), (ExtensionSet{"\xED\xB0\x80\xED\xA0\x80x"}));
    // Anything else is unreadable, said in the user's language.
    for (const char* bad : {"{}", "[1]", "not json", "\"pdf\"", "[\"a\",]", "[\"a\"] x", "[\"\\x\"]", "[\"a", "[\"\\u12\"]",
                            "[\"tab\there\"]", "[[\"a\"]]"}) {
        try {
            parse_extension_filter(bad);
            ADD_FAILURE() << bad;
        } catch (const InvalidValue& e) {
            ASSERT_TRUE(e.message()) << bad;
            EXPECT_EQ(e.message()->key(), "filtre_dextensions_illisible") << bad;
        }
    }
}

TEST_F(CollectionsTest, FileFiltersMatchByExtensionAndFolder) {
    auto a = create_collection(cat, "A");
    add_root(a, 1);
    add_root(a, 2);
    // The extension is everything after the last dot; with no dot, rfind gives npos and npos + 1
    // wraps to 0, so "Livres" gets the extension "Livres".
    for (const char* rel : {"Livres", "Livres\\a.pdf", "Livres\\sous\\b.epub", "Livres anciens\\c.pdf",
                            "livres\\d.pdf", "e.txt"})
        add_entry(1, rel, std::string(rel).substr(std::string(rel).rfind('.') + 1));
    add_entry(2, "Livres\\z.pdf", "pdf");
    // ANDs every predicate onto a base query and appends their bound arguments in the same order,
    // then lists relative paths sorted by root and path.
    auto query = [&](const ExtensionCriterion& ext, const std::optional<FolderScope>& scope) {
        auto preds = file_filters(ext, scope);
        std::string sql = "SELECT entries.relative FROM entries JOIN roots ON roots.id = entries.root_id WHERE 1";
        db::Params args;
        for (const auto& p : preds) {
            sql += " AND " + p.sql;
            args.insert(args.end(), p.args.begin(), p.args.end());
        }
        sql += " ORDER BY entries.root_id, entries.relative";
        return cat.connect([&](db::Connection& c) {
            auto s = c.prepare(sql);
            s.bind(args);
            std::vector<std::string> out;
            while (s.step()) out.push_back(s.text(0));
            return out;
        });
    };
    using V = std::vector<std::string>;
    // Scope Livres of root 1 gives what lies under that folder, not the folder itself, not "Livres
    // anciens" or "livres", and nothing from root 2.
    EXPECT_EQ(query(std::monostate{}, FolderScope{1, "Livres"}), (V{"Livres\\a.pdf", "Livres\\sous\\b.epub"}));
    EXPECT_EQ(query(std::string("pdf"), FolderScope{1, "Livres"}), V{"Livres\\a.pdf"});
    // A list matches any of its extensions; scope "" covers the whole root, and the entry "Livres"
    // has extension "Livres", so it is left out.
    EXPECT_EQ(query(V{"epub", "txt"}, FolderScope{1, ""}), (V{"Livres\\sous\\b.epub", "e.txt"}));
    // An empty list matches nothing, whereas monostate sets no condition on the extension.
    EXPECT_EQ(query(V{}, FolderScope{1, ""}), V{});
    // No scope spans both roots: a.pdf, c.pdf and d.pdf in root 1 plus z.pdf in root 2.
    EXPECT_EQ(query(std::string("pdf"), std::nullopt).size(), 4u);
    // A folder name with SQL in it is only ever a bound argument.
    EXPECT_EQ(query(std::monostate{}, FolderScope{1, "x' OR 1=1 --"}), V{});
}

TEST_F(CollectionsTest, PreferencesReadingRules) {
    // Writes raw text into ui_preferences without the save functions, so reading is tested on any
    // stored value.
    auto put = [&](const std::string& name, const std::string& value) {
        cat.connect([&](db::Connection& c) {
            c.execute("INSERT OR REPLACE INTO ui_preferences VALUES (?, ?)", {name, value});
        });
    };
    // With nothing stored, the view mode is "list" with details off.
    EXPECT_EQ(view_preferences(cat).mode, "list");
    EXPECT_FALSE(view_preferences(cat).details);
#ifndef _WIN32
    // Windows takes the system's language from the user's settings, not from the environment.
    {
        // Before any choice: the system's language when the program speaks it, else French.
        struct Case {
            const char* language;  // LANGUAGE
            const char* lang;      // LANG
            // Expected language code returned by ui_language for that pair.
            const char* code;
        } cases[] = {{"", "", "fr"},           {"", "C", "fr"},           {"", "es_ES.UTF-8", "es"},
                     {"", "en_GB", "en"},      {"", "de_DE.UTF-8", "fr"}, {"de:en", "de_DE.UTF-8", "en"},
                     {"es", "C.UTF-8", "es"},  {"es", "C", "fr"},         {"", "fr_CA@euro", "fr"}};
        std::map<std::string, std::optional<std::string>> saved;
        // The four variables are saved and unset first, so every case starts from a known
        // environment; they are restored after the cases.
        for (const char* name : {"LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES"}) {
            const char* value = std::getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        for (const auto& c : cases) {
            ::setenv("LANGUAGE", c.language, 1);
            ::setenv("LANG", c.lang, 1);
            // From the cases: de is not spoken, so "de:en" gives en; with LANG "C" a LANGUAGE of
            // es is ignored, while with "C.UTF-8" it is used.
            EXPECT_EQ(ui_language(cat), c.code) << c.language << " " << c.lang;
        }
        ::setenv("LANG", "es_ES.UTF-8", 1);
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
        EXPECT_EQ(ui_language(cat), "en");  // LC_ALL comes first
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
#endif
    EXPECT_EQ(text_offset(cat), 0);
    EXPECT_FALSE(groups_enabled(cat));

    put("results_view", "detail");
    // The stored value "detail" reads as list mode with details on.
    EXPECT_EQ(view_preferences(cat).mode, "list");
    EXPECT_TRUE(view_preferences(cat).details);
    save_results_view(cat, "mosaic", false);
    EXPECT_EQ(view_preferences(cat).mode, "mosaic");
    EXPECT_FALSE(view_preferences(cat).details);
    save_results_view(cat, "list");
    // The details argument has a default that leaves details off.
    EXPECT_FALSE(view_preferences(cat).details);

    save_ui_language(cat, "de");
    EXPECT_EQ(ui_language(cat), "de");  // returned as stored; the window maps it

    struct OffsetCase {
        const char* stored;
        std::int64_t read;
    };
    // Blanks around the number and a leading sign are accepted, anything else reads as 0, and a
    // value too large for int64 reads as INT64_MAX.
    for (auto c : std::vector<OffsetCase>{{"abc", 0}, {" -2 ", -2}, {"+3", 3}, {"", 0}, {"1.5", 0}, {"- 2", 0},
                                           {"99999999999999999999", INT64_MAX}}) {
        put("text_offset", c.stored);
        EXPECT_EQ(text_offset(cat), c.read) << c.stored;
    }
    save_text_offset(cat, -4);
    EXPECT_EQ(text_offset(cat), -4);

    put("grouped_books", "true");
    // The raw value "true" does not read as enabled; the form save_groups_enabled writes does.
    EXPECT_FALSE(groups_enabled(cat));
    save_groups_enabled(cat, true);
    EXPECT_TRUE(groups_enabled(cat));

    save_column_widths(cat, {{"nom", 200}, {"taille", 80}});
    EXPECT_THROW(save_column_widths(cat, {{"nom", 300}, {"zz", 0}}), DatabaseError);
    // The save that failed wrote none of its widths, so "nom" stays at 200 and "zz" is absent.
    EXPECT_EQ(column_widths(cat), (std::map<std::string, std::int64_t>{{"nom", 200}, {"taille", 80}}));
}
