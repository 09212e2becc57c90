// Backups and restores on real SQLite files: what a saved backup is, every refusal of a chosen
// file, generations brought up to date, restores that succeed, fail before touching the
// catalogue, or fail after replacing it and put the previous contents back.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "core/backups/backups.hpp"
#include "core/sessions.hpp"
#include "core/store/collections.hpp"
#include "core/text.hpp"
#include "support/links.hpp"
#include "support/child_process.hpp"
#include "support/mounts.hpp"
#include "support/temp_dir.hpp"

using ombrelis::testing::make_link;

using namespace ombrelis;
using ombrelis::testing::read_file;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A Failure carrying a message gives its key. Any other exception, or a Failure without a message,
// gives "text: " followed by what(), so a test can tell a keyed refusal from a system text.
std::string key_of(const std::exception& failure) {
    if (auto f = dynamic_cast<const Failure*>(&failure); f && f->message()) return f->message()->key();
    return std::string("text: ") + failure.what();
}

// Returns "no failure" when f returns normally. Exceptions that do not derive from std::exception
// are not caught and end the test.
template <typename F>
std::string failure_key(F&& f) {
    try {
        f();
    } catch (const std::exception& failure) {
        return key_of(failure);
    }
    return "no failure";
}

// Reads four bytes at the offset as a big-endian number: bytes 00 00 00 03 give 3. The caller must
// leave four bytes after the offset.
std::int64_t big_endian(const std::string& bytes, std::size_t at) {
    std::int64_t out = 0;
    for (std::size_t i = 0; i < 4; ++i) out = out << 8 | static_cast<unsigned char>(bytes[at + i]);
    return out;
}

// A standalone database file built from statements (rollback journal, nothing beside it).
void make_database(const fs::path& path, const std::vector<std::string_view>& statements,
                   const std::vector<std::string>& extra = {}) {
    db::Connection c = db::Connection::open(path.string());
    // Set before any statement, so the file keeps a rollback journal and is left without "-wal" or
    // "-shm" files.
    c.exec("PRAGMA journal_mode = DELETE");
    for (auto statement : statements) c.exec(statement);
    for (const auto& statement : extra) c.exec(statement);
}

// Every test starts from a catalogue with the collection "Livres" and one root attached to it.
struct Backups : ::testing::Test {
    TempDir dir;
    // Members start in declaration order: data needs dir, cat needs data, and books needs cat.
    fs::path data = dir / "data";
    Catalogue cat{data / "catalogue.sqlite3"};
    std::int64_t books = create_collection(cat, "Livres", "books");

    Backups() {
        // Loaded first, so the keys in failures resolve to message texts.
        ombrelis::testing::load_project_messages();
        cat.connect([&](db::Connection& c) {
            c.execute("INSERT INTO roots (id, collection_id, path, volume, relative) VALUES (1, ?, 'E:\\Livres', "
                      "'\\\\?\\volume{1}\\', 'Livres')",
                      {books});
        });
    }
    // Sorted, so tests can compare collection names whatever order the store lists them in.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& c : collections(cat)) out.push_back(c.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Files of a folder whose name begins with the prefix.
    static std::vector<fs::path> files_starting(const fs::path& folder, const std::string& prefix) {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
        return out;
    }
    std::string journal_mode() { return *cat.open_connection().query_text("PRAGMA journal_mode"); }
};

}  // namespace

TEST_F(Backups, ASavedBackupIsAStandaloneMarkedCopy) {
    // The "out/.." part goes away in the returned path, so the backup comes back under its plain
    // name.
    fs::path saved = save_backup(cat, dir / "out" / ".." / "copy.sqlite3");
    EXPECT_EQ(saved, dir / "copy.sqlite3");
    std::string bytes = read_file(saved);
    EXPECT_EQ(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
    // In the SQLite header, write and read versions of 1 mean a rollback journal, not WAL.
    EXPECT_EQ(bytes[18], 1);
    EXPECT_EQ(bytes[19], 1);
    // Offset 68 of the SQLite header holds the application id and offset 60 the user version,
    // which must be 3.
    EXPECT_EQ(big_endian(bytes, 68), APPLICATION_ID);
    EXPECT_EQ(big_endian(bytes, 60), 3);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(saved.string() + suffix));
    BackupCounts counts = validate(saved, true);
    EXPECT_EQ(counts.collections, 1);
    EXPECT_EQ(counts.roots, 1);
    // No temporaries with the ".carvenne-" prefix stay beside the saved copy.
    EXPECT_TRUE(files_starting(dir.path(), ".carvenne-").empty());
}

TEST_F(Backups, DestinationsThatAreRefused) {
    fs::create_directories(dir / "elsewhere");
    // The hard link has another name and folder, so it is only refused if the file's identity is
    // checked, not its path text.
    fs::create_hard_link(cat.filename(), dir / "elsewhere" / "linked.sqlite3");
    // Each destination reaches the catalogue or one of its companions: the file itself, the file
    // through "..", the sessions file, the lock, the WAL and journal names, and the hard link.
    for (const fs::path& destination :
         {cat.filename(), data / "sub" / ".." / "catalogue.sqlite3", sessions_path(cat.filename()), cat.lock_path(),
          fs::path(cat.filename().string() + "-wal"), fs::path(cat.filename().string() + "-journal"),
          dir / "elsewhere" / "linked.sqlite3"}) {
        EXPECT_EQ(failure_key([&] { save_backup(cat, destination, true); }),
                  "choisissez_un_autre_fichier_que_le_catalogue")
            << destination;
    }
    // An empty journal beside the destination is enough to refuse it.
    write_file(dir / "busy.sqlite3-journal", "");
    EXPECT_EQ(failure_key([&] { save_backup(cat, dir / "busy.sqlite3"); }),
              "le_fichier_a_des_journaux_sqlite_fermez_la_base");

    // An existing file: refused with the system's text and untouched, unless overwriting.
    write_file(dir / "existing.sqlite3", "keep me");
    // Without the overwrite flag, an existing file is refused with a text rather than a message
    // key.
    std::string refusal = failure_key([&] { save_backup(cat, dir / "existing.sqlite3"); });
    EXPECT_TRUE(refusal.starts_with("text: ")) << refusal;
    EXPECT_EQ(read_file(dir / "existing.sqlite3"), "keep me");
    // With the flag, the same file is replaced by a valid backup.
    save_backup(cat, dir / "existing.sqlite3", true);
    EXPECT_EQ(validate(dir / "existing.sqlite3", true).collections, 1);
    EXPECT_TRUE(files_starting(dir.path(), ".carvenne-").empty());
}

TEST_F(Backups, ChosenFilesThatAreRefused) {
    fs::path good = save_backup(cat, dir / "good.sqlite3");
    std::string good_bytes = read_file(good);
    // Copies the good backup and applies statements to it, so each case differs from an accepted
    // backup in one respect.
    auto variant = [&](const std::string& name, const std::vector<std::string>& statements) {
        fs::path path = dir / name;
        fs::copy_file(good, path);
        db::Connection c = db::Connection::open(path.string());
        for (const auto& statement : statements) c.exec(statement);
        return path;
    };
    fs::path wal_copy = dir / "wal.sqlite3";
    {
        // A copy of a catalogue file in WAL mode, as the running program keeps it.
        db::Connection c = db::Connection::open(wal_copy.string());
        // WAL mode changes the header's version bytes, so this copy is refused as not being a
        // backup file, like the short header.
        c.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x)");
    }
    fs::path other_program = dir / "other.sqlite3";
    // A valid SQLite file with its own table and neither the application id nor a version.
    make_database(other_program, {"CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"});
    fs::path plain = dir / "plain.sqlite3";
    // The current schema without application id or user version is still refused as not being a
    // backup.
    make_database(plain, SCHEMA);
    fs::path corrupt = dir / "corrupt.sqlite3";
    {
        fs::copy_file(good, corrupt);
        db::Connection c = db::Connection::open(corrupt.string());
        // Two thousand rows of 100 hex characters spread the file over many pages, so the middle
        // of the file lies far from page one.
        c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO ui_preferences SELECT 'name' || i, hex(randomblob(50)) FROM n");
    }
    {
        // Scramble a page in the middle of the file; the schema on page one stays readable.
        std::string bytes = read_file(corrupt);
        // Overwrites 4096 bytes from the middle with a repeating byte pattern, leaving the header
        // and schema page intact.
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) bytes[i] = char(i * 7);
        write_file(corrupt, bytes);
    }

    struct Case {
        fs::path file;
        const char* key;
    };
    write_file(dir / "text.sqlite3", "name,size\nbook.epub,12\n");
    write_file(dir / "short.sqlite3", std::string("SQLite format 3\0", 16));
    // The same bytes as the good backup, so only the journal beside it causes the refusal.
    write_file(dir / "journalled.sqlite3", good_bytes);
    write_file(dir / "journalled.sqlite3-journal", "");
    // Each case pairs a chosen file with the key its refusal must carry.
    for (const Case& c : std::vector<Case>{
             {dir / "text.sqlite3", "fichier_sqlite_illisible_ou_corrompu"},
             {dir / "short.sqlite3", "la_sauvegarde_doit_etre_un_fichier_sqlite"},
             {wal_copy, "la_sauvegarde_doit_etre_un_fichier_sqlite"},
             {dir / "journalled.sqlite3", "le_fichier_a_des_journaux_sqlite_fermez_la_base"},
             {plain, "ce_fichier_nest_pas_une_sauvegarde_de_ma"},
             {other_program, "ce_fichier_nest_pas_une_sauvegarde_de_ma"},
             {variant("v4.sqlite3", {"PRAGMA user_version = 4"}), "cette_version_de_sauvegarde_nest_pas_prise_en"},
             {variant("v0.sqlite3", {"PRAGMA user_version = 0"}), "cette_version_de_sauvegarde_nest_pas_prise_en"},
             {variant("index.sqlite3", {"CREATE INDEX extra ON roots(state)"}), "le_schema_de_la_sauvegarde_est_incompatible"},
             {variant("column.sqlite3", {"ALTER TABLE roots ADD COLUMN extra TEXT"}),
              "le_schema_de_la_sauvegarde_est_incompatible"},
             {variant("view.sqlite3", {"CREATE VIEW everything AS SELECT * FROM roots"}),
              "le_schema_de_la_sauvegarde_est_incompatible"},
             {variant("trigger.sqlite3", {"CREATE TRIGGER t AFTER INSERT ON roots BEGIN SELECT 1; END"}),
              "le_schema_de_la_sauvegarde_est_incompatible"},
             {variant("default.sqlite3", {"PRAGMA writable_schema = ON",
                                          "UPDATE sqlite_schema SET sql = replace(sql, 'DEFAULT ''new''', "
                                          "'DEFAULT ''old''') WHERE name = 'roots'"}),
              "le_schema_de_la_sauvegarde_est_incompatible"},
             {variant("dangling.sqlite3", {"PRAGMA foreign_keys = OFF",
                                           "INSERT INTO roots (id, collection_id, path, volume, relative) "
                                           "VALUES (9, 999, 'x', 'v', 'r')"}),
              "le_catalogue_contient_des_references_invalides"},
             {corrupt, "le_catalogue_sqlite_est_corrompu"},
         }) {
        // close() runs only when preparing succeeds. Each refusal must also leave no temporary in
        // the catalogue's folder.
        EXPECT_EQ(failure_key([&] { prepare_restore(cat, c.file).close(); }), c.key) << c.file;
        EXPECT_TRUE(files_starting(data, ".carvenne-").empty()) << c.file;
    }
    EXPECT_EQ(failure_key([&] { prepare_restore(cat, cat.filename()); }), "choisissez_un_autre_fichier_que_le_catalogue");
    // After every refusal, the catalogue still holds its single collection.
    EXPECT_EQ(names(), std::vector<std::string>{"Livres"});
}

TEST_F(Backups, EveryGenerationRestoresAsTheCurrentOne) {
    struct Case {
        int generation;
        const std::vector<std::string_view>* schema;
    };
    for (const Case& g : std::vector<Case>{{1, &SCHEMA_V1}, {2, &SCHEMA_V2}, {3, &SCHEMA}}) {
        fs::path old = dir / ("generation" + std::to_string(g.generation) + ".sqlite3");
        // Each old file gets two collections, the application id and the user version of its
        // generation.
        make_database(old, *g.schema,
                      {"INSERT INTO collections (id, name) VALUES (7, 'Ancienne'), (8, 'Autre')",
                       "PRAGMA application_id = " + std::to_string(APPLICATION_ID),
                       "PRAGMA user_version = " + std::to_string(g.generation)});
        PreparedBackup prepared = prepare_restore(cat, old);
        EXPECT_EQ(prepared.name, old.filename().string());
        EXPECT_EQ(prepared.collections, 2);
        EXPECT_EQ(prepared.roots, 0);
        // The prepared copy lies in the catalogue's own folder, compared after weakly_canonical
        // resolves the path.
        EXPECT_EQ(fs::path(prepared.path).parent_path(), fs::weakly_canonical(data));
        CatalogueSession session(cat.filename());
        // The restore returns the path of the safety copy made from the catalogue it replaces.
        fs::path safety = restore_backup(cat, prepared, session);
        prepared.close();
        // Closing the prepared backup removes its file.
        EXPECT_FALSE(fs::exists(prepared.path));

        EXPECT_EQ(names(), (std::vector<std::string>{"Ancienne", "Autre"})) << g.generation;
        // The old file used a rollback journal, yet the restored catalogue is back in WAL mode.
        EXPECT_EQ(journal_mode(), "wal");
        {
            auto c = cat.open_connection();
            // Restored contents are brought up to version 3.
            EXPECT_EQ(c.query_integer("PRAGMA user_version"), 3);
            EXPECT_EQ(c.query_integer("SELECT COUNT(*) FROM works"), 0);  // the newer tables exist, empty
            EXPECT_EQ(c.query_integer("SELECT COUNT(*) FROM tags"), 0);
        }
        // The safety copy holds what was there before, and is itself a backup.
        EXPECT_TRUE(std::regex_match(safety.filename().string(),
                                     std::regex(R"(catalogue-avant-restauration-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d-[0-9a-f]{8}\.sqlite3)")));
        // The safety copy holds the single collection "Livres" from before the restore.
        EXPECT_EQ(validate(safety, true).collections, 1);
        // Back to the first state for the next generation.
        PreparedBackup back = prepare_restore(cat, safety);
        restore_backup(cat, back, session);
        back.close();
    }
    EXPECT_EQ(names(), std::vector<std::string>{"Livres"});
    EXPECT_TRUE(files_starting(data, ".carvenne-").empty());
}

TEST_F(Backups, ARestoreThatFailsAfterReplacementPutsThePreviousCatalogueBack) {
    // Films is added after the backup, so the catalogue and the backup differ by one collection.
    fs::path saved = save_backup(cat, dir / "saved.sqlite3");
    create_collection(cat, "Films", "movies");
    CatalogueSession session(cat.filename());
    PreparedBackup prepared = prepare_restore(cat, saved);

    // The prepared copy is damaged right before it is copied over the catalogue.
    auto scramble = [](const fs::path& path) {
        std::string bytes = read_file(path);
        for (std::size_t i = 0; i < 100; ++i) bytes[i] = 'x';
        write_file(path, bytes);
    };
    std::string failure = failure_key([&] {
        // The callback sees each named step; scrambling the header at "replace_contents" makes the
        // copied-in contents unreadable.
        restore_backup(cat, prepared, session, [&](std::string_view step) {
            if (step == "replace_contents") scramble(prepared.path);
        });
    });
    // The previous catalogue, with Films, is back and still in WAL mode.
    EXPECT_EQ(failure, "restore_previous_reopened");
    EXPECT_EQ(names(), (std::vector<std::string>{"Films", "Livres"}));
    EXPECT_EQ(journal_mode(), "wal");
    prepared.close();

    // The replaced contents fail their check: back again, and the message names the safety copy.
    prepared = prepare_restore(cat, saved);
    try {
        restore_backup(cat, prepared, session, [&](std::string_view step) {
            // Throwing at "reopen" stands for a failed check of the replaced contents; the message
            // must carry both the safety copy's path and the error.
            if (step == "reopen") throw BackupError(msg("le_catalogue_sqlite_est_corrompu"));
        });
        ADD_FAILURE() << "no failure";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.message()->key(), "restore_previous_reopened");
        EXPECT_NE(e.message()->field("path"), nullptr);
        EXPECT_NE(e.message()->field("error"), nullptr);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Films", "Livres"}));

    // The replaced contents fail their check and the safety copy cannot be put back either: the
    // user is told where it lies.
    std::vector<fs::path> copies_before = files_starting(data, "catalogue-avant-restauration-");
    try {
        restore_backup(cat, prepared, session, [&](std::string_view step) {
            if (step != "reopen") return;
            for (const auto& copy : files_starting(data, "catalogue-avant-restauration-"))
                if (std::find(copies_before.begin(), copies_before.end(), copy) == copies_before.end()) scramble(copy);
            throw BackupError(msg("le_catalogue_sqlite_est_corrompu"));
        });
        ADD_FAILURE() << "no failure";
    } catch (const BackupError& e) {
        // With the safety copy unusable, the key changes, and the path it names must still exist
        // on disk.
        EXPECT_EQ(e.message()->key(), "restore_reopen_error");
        ASSERT_NE(e.message()->field("path"), nullptr);
        EXPECT_TRUE(fs::exists(e.message()->field("path")->text("en")));
    }
    prepared.close();
}

TEST_F(Backups, ARestoreNeedsTheCatalogueToItself) {
    fs::path saved = save_backup(cat, dir / "saved.sqlite3");
    create_collection(cat, "Films", "movies");
    CatalogueSession mine(cat.filename());
    PreparedBackup prepared = prepare_restore(cat, saved);
    {
        // A second session on the catalogue makes the restore refuse to start.
        CatalogueSession other(cat.filename());
        EXPECT_EQ(failure_key([&] { restore_backup(cat, prepared, mine); }), "fermez_les_autres_instances_de_carvenne");
    }
    {
        // A held write lock gives the busy refusal instead.
        ByteLock writer = cat.write_lock();
        EXPECT_EQ(failure_key([&] { restore_backup(cat, prepared, mine); }),
                  "catalogue_occupe_attendez_la_fin_de_loperation");
    }
    // Neither refusal made a safety copy or replaced anything.
    EXPECT_TRUE(files_starting(data, "catalogue-avant-restauration-").empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"Films", "Livres"}));

    // Once alone, it goes through; a reader left open elsewhere would have stopped it untouched.
    {
        db::Connection reader = cat.open_connection();
        // An open read transaction keeps a snapshot of the catalogue, which the restore detects
        // and stops at, leaving contents and journal mode as they were.
        reader.begin();
        reader.query_integer("SELECT COUNT(*) FROM collections");
        EXPECT_EQ(failure_key([&] { restore_backup(cat, prepared, mine); }), "restore_interrupted");
        reader.rollback();
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Films", "Livres"}));
    EXPECT_EQ(journal_mode(), "wal");
    // With the reader gone, the same prepared backup goes through, and Films disappears.
    restore_backup(cat, prepared, mine);
    EXPECT_EQ(names(), std::vector<std::string>{"Livres"});
    prepared.close();
}

TEST(BackupNames, SafetyCopiesInTheSameSecondDiffer) {
    // Names ending in random hex digits differ even when made in the same second.
    EXPECT_NE(safety_copy_name(), safety_copy_name());
}

namespace {

// Makes the catalogue about `kib` KiB larger, in rows of preferences nothing reads.
void grow(const Catalogue& cat, int kib, const std::string& prefix = "filler") {
    cat.connect([&](db::Connection& c) {
        // Makes kib rows, each named prefix plus a number and holding 500 random bytes as 1000 hex
        // characters, about 1 KiB per row.
        c.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                  "INSERT INTO ui_preferences SELECT ?2 || i, hex(randomblob(500)) FROM n",
                  {kib, prefix});
    });
}

// Sorted names, so the folder's contents can be compared before and after.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

namespace {

// A pipe that nobody writes to, at a path that can be chosen: reading it would wait for ever.
// `release` lets a reader stuck on it go on.
class IdlePipe {
public:
    explicit IdlePipe(const fs::path& folder) {
#ifdef _WIN32
        // The name carries the process id and the folder's name, so separate runs use separate
        // pipes. Outbound with one instance, and the server never connects or writes.
        path_ = L"\\\\.\\pipe\\ombrelis-idle-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                folder.filename().wstring();
        server_ = CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
        if (server_ == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipe failed");
#else
        // On POSIX, a FIFO inside the test folder with a backup-like name.
        path_ = folder / "idle.sqlite3";
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
#endif
    }
    // Releasing on destruction lets a reader thread that is still waiting go on.
    ~IdlePipe() { release(); }
    IdlePipe(const IdlePipe&) = delete;
    IdlePipe& operator=(const IdlePipe&) = delete;
    const fs::path& path() const { return path_; }
    void release() {
#ifdef _WIN32
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);  // the reader's next read fails
        server_ = INVALID_HANDLE_VALUE;
#else
        ::close(::open(path_.c_str(), O_WRONLY | O_NONBLOCK));  // the reader's open returns, then its read ends
#endif
    }

private:
    fs::path path_;
#ifdef _WIN32
    HANDLE server_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace

TEST_F(Backups, ChosenFilesThatAreNotRegularAreRefusedWithoutBeingRead) {
    IdlePipe idle(dir.path());
    auto pending =
        std::async(std::launch::async, [&] { return failure_key([&] { prepare_restore(cat, idle.path()).close(); }); });
    // A wait of 60 seconds; if preparing is still stuck, the pipe is released so the thread can
    // finish and get() returns.
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        idle.release();
        ADD_FAILURE() << "the pipe was read";
    }
    EXPECT_EQ(pending.get(), "backup_unreadable");

    // A folder with a backup's name is refused like the pipes and devices.
    fs::create_directories(dir / "folder.sqlite3");
    std::vector<fs::path> chosen{dir / "folder.sqlite3"};
#ifdef _WIN32
    chosen.push_back(L"\\\\.\\NUL");  // a device
#else
    // A pipe that holds what looks like a backup's first page, kept open by a writer, and a device.
    std::string header = read_file(save_backup(cat, dir / "good.sqlite3")).substr(0, 100);
    fs::path fed = dir / "fed.sqlite3";
    ASSERT_EQ(::mkfifo(fed.c_str(), 0600), 0);
    int writer = ::open(fed.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, header.data(), header.size()), ssize_t(header.size()));
    chosen.push_back(fed);
    chosen.push_back("/dev/zero");
#endif
    for (const fs::path& path : chosen) {
        try {
            prepare_restore(cat, path).close();
            ADD_FAILURE() << path << " was accepted";
        } catch (const BackupError& e) {
            EXPECT_EQ(e.message()->key(), "backup_unreadable") << path;
            // The refusal text names the chosen file.
            EXPECT_NE(std::string(e.what()).find(path_utf8(path.filename())), std::string::npos) << e.what();
        }
        EXPECT_TRUE(files_starting(data, ".carvenne-").empty()) << path;
    }
#ifndef _WIN32
    ::close(writer);
#endif
    EXPECT_EQ(names(), std::vector<std::string>{"Livres"});
}

TEST_F(Backups, ABackupEndsWhileAnotherConnectionCommitsAndIsOneSnapshot) {
    // About 16 MiB of rows, far more than one step of the copy.
    grow(cat, 16384);  // many steps' worth of pages, for a copy made in steps
    std::atomic<bool> saved{false};
    std::atomic<int> commits{0};
    // A limit, so the writer ends even if the backup never finishes.
    constexpr int MOST = 4000;
    // Each commit adds a pair; a snapshot never holds half a pair.
    std::thread writer([&] {
        db::Connection c = cat.open_connection();
        for (int i = 0; i < MOST && !saved; ++i) {
            c.begin_immediate();
            c.execute("INSERT INTO ui_preferences VALUES (?1, 'a'), (?2, 'b')",
                      {"pair-a-" + std::to_string(i), "pair-b-" + std::to_string(i)});
            c.commit();
            ++commits;
        }
    });
    while (commits < 5) std::this_thread::yield();
    fs::path copy;
    std::string failure = failure_key([&] { copy = save_backup(cat, dir / "copy.sqlite3"); });
    int commits_when_saved = commits;
    saved = true;
    writer.join();
    ASSERT_EQ(failure, "no failure");
    // If the writer had reached MOST, the backup only finished once it had stopped.
    EXPECT_LT(commits_when_saved, MOST) << "the backup only ended once the writer had stopped";
    db::Connection c = read_only(copy);
    // Equal counts of the a and b rows show that the copy holds whole commits from a single
    // snapshot; the five earlier commits must be in it.
    EXPECT_EQ(c.query_integer("SELECT COUNT(*) FROM ui_preferences WHERE name LIKE 'pair-a-%'"),
              c.query_integer("SELECT COUNT(*) FROM ui_preferences WHERE name LIKE 'pair-b-%'"));
    EXPECT_GE(c.query_integer("SELECT COUNT(*) FROM ui_preferences WHERE name LIKE 'pair-a-%'"), 5);
}

TEST_F(Backups, LeftoverTemporariesGoAtStartWhenNoOtherInstanceRuns) {
    const std::string hex(24, 'a');
    // What the program names itself, and look-alikes it never made.
    const std::vector<std::string> ours{".carvenne-" + hex + ".sqlite3", ".carvenne-0123456789abcdef01234567.sqlite3-journal",
                                        ".carvenne-" + hex + ".sqlite3-wal", ".carvenne-" + hex + ".sqlite3-shm"};
    // Look-alikes: non-hex text, an extra suffix, upper-case digits, a missing dot, 25 digits, and
    // "-journal2".
    const std::vector<std::string> theirs{".carvenne-notes.sqlite3", ".carvenne-" + hex + ".sqlite3.bak",
                                          ".carvenne-" + std::string(24, 'A') + ".sqlite3", "carvenne-" + hex + ".sqlite3",
                                          ".carvenne-" + hex + "0.sqlite3", ".carvenne-" + hex + ".sqlite3-journal2"};
    for (const auto& name : ours) write_file(data / name, "x");
    for (const auto& name : theirs) write_file(data / name, "x");
    // A link and a folder under the program's own naming are not what it makes: left alone.
    const std::string linked = ".carvenne-bbbbbbbbbbbbbbbbbbbbbbbb.sqlite3";
    const std::string folder = ".carvenne-cccccccccccccccccccccccc.sqlite3";
    write_file(dir / "outside.sqlite3", "keep");
    // Skips only after the plain files exist, when links cannot be made here.
    OMBRELIS_SKIP_WITHOUT_LINKS();
    make_link(dir / "outside.sqlite3", data / linked);
    fs::create_directories(data / folder);
    CatalogueSession mine(cat.filename());
    std::vector<std::string> before = listing(data);
    {
        CatalogueSession other(cat.filename());
        // While another session is open, nothing is removed and the folder is unchanged.
        EXPECT_TRUE(remove_leftover_temporaries(cat.filename(), mine).empty());
        EXPECT_EQ(listing(data), before);
    }
    // Alone, it removes exactly the four names of the program's own kind.
    std::vector<fs::path> removed = remove_leftover_temporaries(cat.filename(), mine);
    EXPECT_EQ(removed.size(), ours.size());
    std::vector<std::string> after = listing(data);
    for (const auto& name : ours) EXPECT_EQ(std::count(after.begin(), after.end(), name), 0) << name;
    for (const auto& name : theirs) EXPECT_EQ(std::count(after.begin(), after.end(), name), 1) << name;
    EXPECT_TRUE(fs::is_symlink(data / linked));
    EXPECT_TRUE(fs::is_directory(data / folder));
    EXPECT_EQ(read_file(dir / "outside.sqlite3"), "keep");
    // Being alone was only checked: a second instance can start at once.
    CatalogueSession next(cat.filename());
    // With mine still open, the next session gets slot 1.
    EXPECT_EQ(next.slot(), 1);
}

namespace {

// A child that restores the backup args[1] into the catalogue args[0] and stops at the point
// args[2] ("prepared" or a step of the restore), reporting it, until it is killed there.
int restore_until_killed(const std::vector<std::string>& args) {
    // Arguments arrive as UTF-8 and become paths through u8string.
    auto path = [](const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); };
    Catalogue cat{path(args.at(0))};
    const std::string& point = args.at(2);
    PreparedBackup prepared = prepare_restore(cat, path(args.at(1)));
    auto stop = [&] {
        ombrelis::testing::report(point);
        ombrelis::testing::wait_for_parent();
    };
    // "prepared" stops before the session exists; the other points stop inside the restore's
    // callback.
    if (point == "prepared") stop();
    CatalogueSession session(cat.filename());
    restore_backup(cat, prepared, session, [&](std::string_view step) {
        if (step == point) stop();
    });
    // Reached only when the stop point never comes.
    return 3;
}
// Registers the role under the name ChildProcess uses below.
const ombrelis::testing::ChildRole restorer_role("restorer", &restore_until_killed);

}  // namespace

TEST_F(Backups, WhatARestoreKilledMidwayLeavesGoesAtTheNextStart) {
    fs::path saved = save_backup(cat, dir / "saved.sqlite3");
    create_collection(cat, "Films", "movies");
    // Two collections and about 512 KiB more than the saved backup, which holds one collection.
    grow(cat, 512);
    // The restore is killed at each of its points in a child process, as the system would end it.
    for (std::string point : {"prepared", "replace_contents", "reopen"}) {
        ombrelis::testing::ChildProcess child("restorer", {path_utf8(cat.filename()), path_utf8(saved), point});
        // The child is killed only once it reports having reached the point.
        ASSERT_EQ(child.read_line(), point);
        child.kill();
        // The killed child left temporaries in the catalogue's folder.
        EXPECT_FALSE(files_starting(data, ".carvenne-").empty()) << point;

        // The next start: its session alone on the catalogue, then the catalogue opened.
        CatalogueSession session(cat.filename());
        remove_leftover_temporaries(cat.filename(), session);
        EXPECT_TRUE(files_starting(data, ".carvenne-").empty()) << point;
        Catalogue reopened(cat.filename());
        // At "reopen" the contents are already replaced, so the backup's single collection is
        // there; at the earlier points the two remain. Every safety copy holds the two.
        EXPECT_EQ(validate(reopened.filename(), false).collections, point == "reopen" ? 1 : 2) << point;
        for (const auto& copy : files_starting(data, "catalogue-avant-restauration-"))
            EXPECT_EQ(validate(copy, true).collections, 2) << point;
    }
}

namespace {

// Fills the file system of the folder, then gives `spare` bytes back.
void fill(const fs::path& folder, std::size_t spare) {
    fs::path filler = folder / "filler";
    {
        // Unbuffered: each write goes to the file at once, and stops only when nothing more fits.
        std::ofstream out;
        // A null buffer of size 0 turns off buffering, so each write reaches the file and the loop
        // stops at the first one that does not fit.
        out.rdbuf()->pubsetbuf(nullptr, 0);
        out.open(filler, std::ios::binary | std::ios::app);
        ASSERT_TRUE(out.is_open());
        std::string block(65536, 'f');
        while (out.write(block.data(), std::streamsize(block.size()))) {
        }
    }
    const std::uintmax_t size = fs::file_size(filler);
    // Hands back the spare bytes: 10 MiB written with 128 KiB spare leaves 10 MiB minus 128 KiB. A
    // spare larger than the file leaves it empty.
    fs::resize_file(filler, size > spare ? size - spare : 0);
}

// Catalogues and backups on small file systems of their own.
struct SmallDisks : Backups {
    ombrelis::testing::Mounts mounts;
    void SetUp() override {
        // Skips with the reason given when small file systems cannot be mounted here.
        if (std::string why = ombrelis::testing::Mounts::why_not(); !why.empty()) GTEST_SKIP() << why;
    }
};

}  // namespace

TEST_F(SmallDisks, AFailedBackupLeavesNothingAndNamesTheChosenFile) {
    grow(cat, 2048);
    // The size of a backup in KiB, so one case can fit the pages but not what follows.
    const auto size_kib = fs::file_size(save_backup(cat, dir / "measure.sqlite3")) >> 10;
    // Full while the pages are copied (SQLite leaves its journal), full once they are all in but
    // before the copy leaves the write-ahead log (it leaves "-wal" and "-shm"), then read-only.
    struct Case {
        std::string size;
        bool read_only;
    };
    int n = 0;
    // 256k is too small for the pages, the measured size plus 16k holds the pages but not the WAL
    // step, and 4m is read-only.
    for (const Case& c : std::vector<Case>{{"256k", false}, {std::to_string(size_kib + 16) + "k", false}, {"4m", true}}) {
        SCOPED_TRACE(c.size);
        fs::path small = dir / ("small" + std::to_string(n++));
        mounts.tmpfs(small, c.size);
        if (c.read_only) mounts.remount_read_only(small);
        try {
            save_backup(cat, small / "copy.sqlite3");
            ADD_FAILURE() << "saved";
        } catch (const std::exception& e) {
            std::string text = e.what();
            // The error names the chosen file, never a temporary.
            EXPECT_NE(text.find("copy.sqlite3"), std::string::npos) << text;
            EXPECT_EQ(text.find(".carvenne-"), std::string::npos) << text;
        }
        // The small file system is left empty.
        EXPECT_EQ(listing(small), std::vector<std::string>{});
    }
}

TEST_F(SmallDisks, ARestoreThatFillsTheDiskLeavesThePreviousCatalogueInPlace) {
    // A catalogue folder of its own, where a prepared copy four times the catalogue's size fits,
    // but not while the catalogue is being replaced by it.
    grow(cat, 2048, "old");
    fs::path saved = save_backup(cat, dir / "saved.sqlite3");
    fs::path folder = dir / "Carvenne";
    mounts.tmpfs(folder, "16m");
    Catalogue small{folder / "catalogue.sqlite3"};
    create_collection(small, "Films", "movies");
    grow(small, 512, "new");
    auto small_names = [&] {
        std::vector<std::string> out;
        for (const auto& c : collections(small)) out.push_back(c.name);
        return out;
    };

    // Nothing to spare at all: preparing fails and leaves nothing behind.
    fill(folder, 0);
    EXPECT_EQ(failure_key([&] { prepare_restore(small, saved).close(); }), "backup_unreadable");
    EXPECT_TRUE(files_starting(folder, ".carvenne-").empty());
    fs::remove(folder / "filler");

    CatalogueSession session(small.filename());
    PreparedBackup prepared = prepare_restore(small, saved);
    try {
        restore_backup(small, prepared, session, [&](std::string_view step) {
            // Leaves 128 KiB free as the replacement starts, so replacing fails and the previous
            // catalogue goes back in.
            if (step == "replace_contents") fill(folder, 128 << 10);
        });
        ADD_FAILURE() << "restored on a full disk";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.message()->key(), "restore_previous_reopened") << e.what();
        const Value* path = e.message()->field("path");
        ASSERT_NE(path, nullptr);
        // The path in the message is the safety copy, holding Films alone.
        EXPECT_EQ(validate(path->text("en"), true).collections, 1);
    }
    prepared.close();
    fs::remove(folder / "filler");
    EXPECT_EQ(small_names(), std::vector<std::string>{"Films"});
    EXPECT_EQ(*small.open_connection().query_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(validate(small.filename(), false).collections, 1);
    EXPECT_TRUE(files_starting(folder, ".carvenne-").empty());
    // The catalogue is back in WAL mode, with nothing left of its temporaries or a rollback
    // journal.
    EXPECT_FALSE(fs::exists(folder / "catalogue.sqlite3-journal"));
}
