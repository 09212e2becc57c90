/*
 * Checks that `Catalogue` creates the full schema in WAL mode with zeroed id counters, that
 * reopening leaves it unchanged, and that older files are upgraded with their counters seeded. Ids
 * from `next_id` follow their transaction, constraint failures can be told apart, and files
 * holding no catalogue are refused and left as they were. The SQL functions `fold` and
 * `state_order` are checked, and the write lock excludes other threads and processes until its
 * holder ends. The last group maps SQLite failures (busy, foreign, damaged, read-only, full disk,
 * unwritable lock) to message keys. `schema_objects` lets a test compare a schema before and after
 * an open.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifdef __linux__
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "core/store/catalogue.hpp"
#include "core/text.hpp"
#include "support/child_process.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::Mounts;
using ombrelis::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Table and index names with their SQL, as SQLite stored them.
std::vector<std::string> schema_objects(db::Connection& c) {
    // Rows are "type name" sorted by that text. Names starting with "sqlite_" are left out, so
    // SQLite's own automatic indexes and internal tables do not appear in the list.
    std::vector<std::string> out;
    auto s = c.prepare("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1");
    while (s.step()) out.push_back(s.text(0));
    return out;
}

}  // namespace

// The constructor creates the missing "deep/er" directories. application_id and user_version stay
// 0, foreign keys are on for the connection, and both counters start at 0.
TEST(Catalogue, NewFileHoldsWholeSchemaInWalWithZeroCounters) {
    TempDir dir;
    Catalogue cat(dir / "deep/er/catalogue.sqlite3");
    EXPECT_EQ(cat.filename(), dir / "deep/er/catalogue.sqlite3");
    cat.connect([&](db::Connection& c) {
        EXPECT_EQ(c.query_text("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(c.query_integer("PRAGMA application_id"), 0);
        EXPECT_EQ(c.query_integer("PRAGMA user_version"), 0);
        EXPECT_EQ(c.query_integer("PRAGMA foreign_keys"), 1);
        EXPECT_EQ(c.query_integer("SELECT last_id FROM catalogue_ids WHERE kind = 'collections'"), 0);
        EXPECT_EQ(c.query_integer("SELECT last_id FROM catalogue_ids WHERE kind = 'roots'"), 0);
        auto objects = schema_objects(c);
        std::vector<std::string> expected = {
            "index collection_libraries_by_library", "index entries_parent", "index entries_volume_path",
            "index file_tags_by_location", "index work_members_by_work", "table catalogue_ids",
            "table collection_libraries", "table collections", "table column_widths", "table entries",
            "table extension_filters", "table favorites", "table file_tags", "table library_extension_filters",
            "table roots", "table tags", "table ui_preferences", "table work_members", "table work_tags",
            "table works"};
        EXPECT_EQ(objects, expected);
        // Automatic indexes of UNIQUE and composite keys are part of the structure backups compare.
        EXPECT_EQ(c.query_integer("SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_autoindex_%'"), 12);
    });
}

// Any schema change bumps schema_version, so equal SQL and an equal version show that the second
// open issued no DDL.
TEST(Catalogue, ReopeningChangesNothing) {
    TempDir dir;
    auto path = dir / "c.sqlite3";
    std::string before;
    {
        Catalogue cat(path);
        before = cat.connect([](db::Connection& c) {
            std::string all;
            auto s = c.prepare("SELECT sql FROM sqlite_master ORDER BY name");
            while (s.step()) all += s.text(0) + ";";
            return all + std::to_string(*c.query_integer("PRAGMA schema_version"));
        });
    }
    Catalogue again(path);
    auto after = again.connect([](db::Connection& c) {
        std::string all;
        auto s = c.prepare("SELECT sql FROM sqlite_master ORDER BY name");
        while (s.step()) all += s.text(0) + ";";
        return all + std::to_string(*c.query_integer("PRAGMA schema_version"));
    });
    EXPECT_EQ(before, after);
}

// The old entries table has 13 columns; the upgrade appends title_source and author_source as
// columns 13 and 14. The sources are filled only for epub rows with a non-empty value: a.epub gets
// both, b.epub (empty title) only the author and c.pdf neither. The counters start from the
// highest existing id, so collections (max 7) gives 8 and roots (max 3) gives 4.
TEST(Catalogue, UpgradesOlderFiles) {
    TempDir dir;
    auto path = dir / "old.sqlite3";
    {
        // An early catalogue: no source columns, no counters, no generation 2 or 3 tables.
        auto c = db::Connection::open(path.string());
        c.exec(
            "CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
            "CREATE TABLE roots (id INTEGER PRIMARY KEY, collection_id INTEGER NOT NULL REFERENCES collections(id),"
            " path TEXT NOT NULL, volume TEXT NOT NULL, relative TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'new',"
            " revision INTEGER NOT NULL DEFAULT 0, UNIQUE (collection_id, volume, relative));"
            "CREATE TABLE entries (root_id INTEGER NOT NULL REFERENCES roots(id), relative TEXT NOT NULL,"
            " parent TEXT NOT NULL, name TEXT NOT NULL, volume_path TEXT NOT NULL, kind TEXT NOT NULL,"
            " extension TEXT NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL, first_seen INTEGER NOT NULL,"
            " title TEXT NOT NULL, author TEXT NOT NULL, state TEXT NOT NULL, PRIMARY KEY (root_id, relative, kind));"
            "INSERT INTO collections VALUES (1, 'a'), (2, 'b'), (7, 'c');"
            "INSERT INTO roots (id, collection_id, path, volume, relative) VALUES (3, 1, '/x', 'v', '.');"
            "INSERT INTO entries VALUES (3, 'a.epub', '', 'a.epub', 'a.epub', 'file', 'epub', 1, 1, 1, 'T', 'A', 'available');"
            "INSERT INTO entries VALUES (3, 'b.epub', '', 'b.epub', 'b.epub', 'file', 'epub', 1, 1, 1, '', 'A', 'available');"
            "INSERT INTO entries VALUES (3, 'c.pdf', '', 'c.pdf', 'c.pdf', 'file', 'pdf', 1, 1, 1, 'T', 'A', 'available');");
    }
    Catalogue cat(path);
    cat.connect([](db::Connection& c) {
        std::vector<std::string> columns;
        auto s = c.prepare("PRAGMA table_info(entries)");
        while (s.step()) columns.push_back(s.text(1));
        ASSERT_EQ(columns.size(), 15u);
        EXPECT_EQ(columns[12], "state");
        EXPECT_EQ(columns[13], "title_source");
        EXPECT_EQ(columns[14], "author_source");
        auto sources = c.prepare("SELECT relative, title_source, author_source FROM entries ORDER BY relative");
        std::vector<std::string> got;
        while (sources.step()) got.push_back(sources.text(0) + ":" + sources.text(1) + ":" + sources.text(2));
        EXPECT_EQ(got, (std::vector<std::string>{"a.epub:epub-embedded:epub-embedded", "b.epub::epub-embedded",
                                                 "c.pdf::"}));
        EXPECT_EQ(next_id(c, "collections"), 8);
        EXPECT_EQ(next_id(c, "roots"), 4);
        EXPECT_EQ(c.query_integer("SELECT count(*) FROM sqlite_master WHERE name = 'work_tags'"), 1);
    });
}

// The second block fails on the duplicate name, and its counter increment is rolled back with it,
// so last_id stays 1. Deleting the rows does not lower the counter, so the next id is 2, not 1.
// "tags" is not a counted kind, so it throws InvalidValue.
TEST(Catalogue, IdsAreNeverReusedAndRollBackWithTheirTransaction) {
    TempDir dir;
    Catalogue cat(dir / "c.sqlite3");
    cat.connect([](db::Connection& c) {
        auto id = next_id(c, "collections");
        c.execute("INSERT INTO collections (id, name) VALUES (?, 'x')", {id});
    });
    EXPECT_THROW(cat.connect([](db::Connection& c) {
        auto id = next_id(c, "collections");
        c.execute("INSERT INTO collections (id, name) VALUES (?, 'x')", {id});  // duplicate name
    }),
                 DatabaseError);
    cat.connect([](db::Connection& c) {
        EXPECT_EQ(c.query_integer("SELECT last_id FROM catalogue_ids WHERE kind = 'collections'"), 1);
        c.execute("DELETE FROM collections");
    });
    auto id = cat.connect([](db::Connection& c) { return next_id(c, "collections"); });
    EXPECT_EQ(id, 2);
    EXPECT_THROW(cat.connect([](db::Connection& c) { return next_id(c, "tags"); }), InvalidValue);
}

// `is_uniqueness_violation` separates UNIQUE failures from other constraint failures. Collection
// 99 does not exist, and foreign keys are on, so the second insert fails with the extended
// foreign-key code.
TEST(Catalogue, UniquenessViolationsAreTellable) {
    TempDir dir;
    Catalogue cat(dir / "c.sqlite3");
    cat.connect([](db::Connection& c) { c.execute("INSERT INTO collections VALUES (1, 'x')"); });
    try {
        cat.connect([](db::Connection& c) { c.execute("INSERT INTO collections VALUES (2, 'x')"); });
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.is_uniqueness_violation());
        EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos);
    }
    try {
        cat.connect([](db::Connection& c) { c.execute("INSERT INTO roots (id, collection_id, path, volume, relative) VALUES (1, 99, '', '', '')"); });
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_FALSE(e.is_uniqueness_violation());
        EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
    }
}

// 4096 'x' bytes are no SQLite header. Opening fails without rewriting the file or leaving a -wal
// file beside it.
TEST(Catalogue, ForeignFilesFailAndStayUntouched) {
    TempDir dir;
    auto path = dir / "not-a-db.sqlite3";
    std::string junk(4096, 'x');
    ombrelis::testing::write_file(path, junk);
    EXPECT_THROW(Catalogue{path}, DatabaseError);
    EXPECT_EQ(ombrelis::testing::read_file(path), junk);
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));

    ombrelis::testing::write_file(dir / "file", "x");
    // No directory can be created under a regular file, so this is an OsError, not a
    // DatabaseError.
    EXPECT_THROW(Catalogue{dir / "file" / "sub" / "c.sqlite3"}, OsError);
}

// Each case is a valid SQLite database that holds no catalogue. Opening must throw SQLITE_NOTADB
// with the message key, and the schema, read through a read-only connection, must stay as it was.
TEST(Catalogue, DatabasesHoldingNoCatalogueAreRefusedUntouched) {
    ombrelis::testing::load_project_messages();
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"an empty database", "PRAGMA user_version = 5"},
        {"another program's tables", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'x')"},
        {"a table of ours without its columns", "CREATE TABLE collections (id INTEGER PRIMARY KEY)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto path = dir / "catalogue.sqlite3";
        // The temporary connection is destroyed at the end of this statement, before `Catalogue`
        // opens the file.
        db::Connection::open(path.string()).exec(c.sql);
        auto schema = [&] {
            auto connection = db::Connection::open(path.string(), db::OpenMode::read_only);
            return schema_objects(connection);
        };
        std::vector<std::string> before = schema();
        try {
            Catalogue opened(path);
            ADD_FAILURE() << "opened as a catalogue";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code(), SQLITE_NOTADB);
            ASSERT_TRUE(e.message());
            EXPECT_EQ(e.message()->key(), "le_fichier_ne_contient_pas_de_catalogue");
        }
        EXPECT_EQ(schema(), before);
    }
    // An empty file is a catalogue not yet written.
    TempDir dir;
    // SQLite treats a zero-byte file as an empty database, so the catalogue is created in it.
    ombrelis::testing::write_file(dir / "catalogue.sqlite3", "");
    Catalogue fresh(dir / "catalogue.sqlite3");
    fresh.connect([](db::Connection& c) { EXPECT_EQ(c.query_integer("SELECT count(*) FROM collections"), 0); });
}

TEST(Catalogue, FoldAndStateOrderFunctions) {
    TempDir dir;
    Catalogue cat(dir / "c.sqlite3");
    cat.connect([](db::Connection& c) {
        // `fold` gives the same key as `normalized`: ß becomes "ss" and É becomes é. It refuses a
        // non-text argument, and `state_order` refuses an unknown state.
        EXPECT_EQ(c.query_text("SELECT fold('Straße ÉTÉ')"), "strasse été");
        EXPECT_THROW(c.query_text("SELECT fold(3)"), DatabaseError);
        EXPECT_THROW(c.query_text("SELECT state_order('bogus')"), DatabaseError);
        EXPECT_TRUE(c.query_text("SELECT state_order('available')").has_value());
    });
}

// `mutation` runs its callback while holding the write lock. A second request from the same thread
// or another thread throws OsError with the busy key instead of waiting.
TEST(WriteLock, RefusesASecondHolderInTheSameProcessAndAnotherThread) {
    TempDir dir;
    Catalogue cat(dir / "c.sqlite3");
    auto expect_busy = [&] {
        try {
            cat.mutation([] {});
            ADD_FAILURE() << "second holder was allowed";
        } catch (const OsError& e) {
            ASSERT_TRUE(e.message().has_value());
            EXPECT_EQ(e.message()->key(), "catalogue_occupe_attendez_la_fin_de_loperation");
        }
    };
    cat.mutation([&] {
        expect_busy();
        std::thread other(expect_busy);
        other.join();
    });
    // Released after the scope, also after a failure inside it.
    EXPECT_THROW(cat.mutation([]() -> int { throw InvalidValue("boom"); }), InvalidValue);
    EXPECT_NO_THROW(cat.mutation([] {}));
}

namespace {
// The child's side: holds the write lock of the catalogue (args[0]) until it is killed.
int hold_write_lock(const std::vector<std::string>& args) {
    // The path is rebuilt from the UTF-8 bytes through `u8string`, so a non-ASCII temporary path
    // reaches the child unchanged.
    Catalogue cat(std::filesystem::path(std::u8string(args.at(0).begin(), args.at(0).end())));
    auto lock = cat.write_lock();
    // "held" is reported only after the lock is taken; the parent reads this line before testing
    // the refusal.
    ombrelis::testing::report("held");
    ombrelis::testing::wait_for_parent();
    return 0;
}
// Registers the role name that ChildProcess uses to run `hold_write_lock` in a child.
const ombrelis::testing::ChildRole write_lock_role("write-lock-holder", &hold_write_lock);
}  // namespace

// The lock held by the child refuses this process, and it becomes free once the child is killed,
// with no release call made.
TEST(WriteLock, RefusesAnotherProcessAndFreesOnItsDeath) {
    TempDir dir;
    Catalogue cat(dir / "c.sqlite3");
    ombrelis::testing::ChildProcess child("write-lock-holder", {path_utf8(dir / "c.sqlite3")});
    ASSERT_EQ(child.read_line(), "held");
    EXPECT_THROW(cat.write_lock(), OsError);
    child.kill();
    EXPECT_NO_THROW(cat.write_lock());
}

// SQLite says these in English only; the user is told them in the interface's language.
TEST(CatalogueFailures, BusyForeignAndDamagedDatabasesAreSaidInWords) {
    TempDir dir;
    // Gives "ok", the message key, or "text: " followed by SQLite's own text when the failure
    // carries no message.
    auto key_of = [](const std::function<void()>& call) -> std::string {
        try {
            call();
            return "ok";
        } catch (const DatabaseError& f) {
            return f.message() ? f.message()->key() : "text: " + std::string(f.what());
        }
    };
    auto write_at = [](const fs::path& path, std::streamoff at, const std::string& bytes) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(at);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };

    const fs::path busy = dir / "busy.sqlite3";
    auto holder = db::Connection::open(path_utf8(busy));
    // BEGIN EXCLUSIVE keeps the file locked, so the second connection's read fails as busy. The
    // COMMIT that follows frees it for reuse further down.
    holder.exec("CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
    EXPECT_EQ(key_of([&] { db::Connection::open(path_utf8(busy)).query_integer("SELECT count(*) FROM t"); }),
              "le_fichier_sqlite_est_occupe");
    holder.exec("COMMIT");

    const fs::path foreign = dir / "foreign.sqlite3";
    // 8192 bytes of 'x' have no SQLite header, so the first read fails as unreadable or corrupt.
    ombrelis::testing::write_file(foreign, std::string(8192, 'x'));
    EXPECT_EQ(key_of([&] { db::Connection::open(path_utf8(foreign)).query_integer("SELECT count(*) FROM sqlite_master"); }),
              "fichier_sqlite_illisible_ou_corrompu");

    // A table whose pages are overwritten in the middle of the file.
    const fs::path damaged = dir / "damaged.sqlite3";
    {
        auto made = db::Connection::open(path_utf8(damaged));
        // 2000 rows of 200-character text fill roughly a hundred 4096-byte pages. Writing four
        // pages of 0xA5 from offset 12288 (pages 4 to 7) leaves page 1 intact, so the open
        // succeeds and the damage shows only when the scan reaches it.
        made.exec("PRAGMA page_size = 4096; CREATE TABLE t (x); "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                  "INSERT INTO t SELECT printf('%0200d', i) FROM n");
    }
    write_at(damaged, 4096 * 3, std::string(4096 * 4, '\xA5'));
    EXPECT_EQ(key_of([&] { db::Connection::open(path_utf8(damaged)).query_integer("SELECT count(*) FROM t WHERE x > ''"); }),
              "le_catalogue_sqlite_est_corrompu");

    // Other failures keep SQLite's own text.
    EXPECT_EQ(key_of([&] { db::Connection::open(path_utf8(busy)).exec("SELECT nothing FROM t"); }).rfind("text: ", 0), 0u);
}

// Where the catalogue cannot be written, the failure says so in words and names the file.
TEST(CatalogueFailures, ReadOnlyPlacesFullDisksAndUnwritableLocksAreSaidInWords) {
    // Skips when mounts cannot be made here. `key_of` below also requires each worded failure to
    // contain the temporary directory's path.
    if (std::string why = Mounts::why_not(); !why.empty()) GTEST_SKIP() << why;
    ombrelis::testing::load_project_messages();
    TempDir dir;
    Mounts mounts;
    auto key_of = [&](const std::function<void()>& call) -> std::string {
        try {
            call();
            return "ok";
        } catch (const Failure& f) {
            if (!f.message()) return "text: " + std::string(f.what());
            EXPECT_NE(f.message()->str().find(dir.path().string()), std::string::npos) << f.message()->str();
            return f.message()->key();
        }
    };

    // A read-only mount: no new catalogue can be made there, nor an existing one changed.
    fs::path place = dir / "lecture";
    mounts.tmpfs(place);
    { Catalogue made(place / "Carvenne" / "catalogue.sqlite3"); }
    mounts.remount_read_only(place);
    // The mount is read-only, so the "Neuf" directory cannot be created.
    EXPECT_EQ(key_of([&] { Catalogue fresh(place / "Neuf" / "catalogue.sqlite3"); }), "impossible_douvrir_ou_de_creer");
    fs::path existing = place / "Carvenne" / "catalogue.sqlite3";
    std::string opened = key_of([&] {
        Catalogue cat(existing);
        cat.connect([](db::Connection& c) { c.execute("INSERT INTO collections (id, name) VALUES (1, 'x')"); });
    });
    // Either key is accepted: the failure may come at the open or only at the write.
    EXPECT_TRUE(opened == "impossible_douvrir_ou_de_creer" || opened == "le_fichier_est_en_lecture_seule") << opened;
    fs::create_directories(dir / "Carvenne");
    mounts.bind(place / "Carvenne", dir / "Carvenne");
    // After the bind, creating a file under dir/Carvenne fails as it does on the read-only mount.
    EXPECT_EQ(key_of([&] { Catalogue cat(dir / "Carvenne" / "autre.sqlite3"); }), "impossible_douvrir_ou_de_creer");

    // A full disk.
    fs::path small = dir / "petit";
    // 400 rounds of 20000 bytes are about 8 MB against a 2 MB tmpfs, so some insert has to fail
    // with the full-disk key.
    mounts.tmpfs(small, "2m");
    Catalogue cat(small / "catalogue.sqlite3");
    std::string filled = key_of([&] {
        for (int round = 0; round < 400; ++round)
            cat.connect([&](db::Connection& c) {
                c.execute("INSERT INTO ui_preferences (name, value) VALUES (?, ?)",
                          {"p" + std::to_string(round), std::string(20000, 'x')});
            });
    });
    EXPECT_EQ(filled, "ecriture_impossible_le_disque_est_plein");

#ifdef __linux__
    // A lock file the user cannot write (made by another user): said, not "Bad file descriptor".
    Catalogue shared(dir / "commun" / "catalogue.sqlite3");
    { auto held = shared.write_lock(); }
    ::chmod((dir / "commun").c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);
    // The child drops to uid and gid 65534 and reports through its exit code: 9 if it could not
    // drop them, 2 if it got the lock, 3 for any other failure and 0 for the expected key. `_exit`
    // keeps the child from running the parent's exit handlers.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        try {
            auto lock = shared.write_lock();
            ::_exit(2);
        } catch (const OsError& e) {
            ::_exit(e.message() && e.message()->key() == "impossible_dutiliser_le_fichier_de_verrou" ? 0 : 3);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED is false when the child ended by a signal, and then its exit code means nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
