// A file handed to restore: checked and staged, and when it passes every check, restored over a
// live catalogue. Whatever the file holds, it is refused with a message or restored; nothing else
// may fail, and nothing is left beside the catalogue but the safety copy.
//
// The checks run first on a copy of the input in memory: almost every input is refused there,
// without a file written or synced. Only an input that passes them all goes through the whole
// restore on real files, which must then accept it too.
#include <sqlite3.h>

#include <cstring>
#include <system_error>

#include "core/backups/backups.hpp"
#include "core/sessions.hpp"
#include "core/store/collections.hpp"
#include "fuzzing.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const ombrelis::Catalogue& live_catalogue() {
    static const ombrelis::Catalogue catalogue(ombrelis::fuzzing::folder() / "live" / "catalogue.sqlite3");
    return catalogue;
}

// The input as an in-memory database, opened as a restore opens a chosen file.
ombrelis::db::Connection in_memory(const std::uint8_t* data, std::size_t size) {
    using namespace ombrelis;
    db::Connection c = db::Connection::open(":memory:");
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(size ? size : 1));
    if (!bytes) throw std::bad_alloc();
    std::memcpy(bytes, data, size);
    int rc = sqlite3_deserialize(c.handle(), "main", bytes, sqlite3_int64(size), sqlite3_int64(size),
                                 SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    if (rc != SQLITE_OK) db::raise(c.handle(), rc);
    c.busy_timeout(0);
    c.exec("PRAGMA trusted_schema = OFF");
    return c;
}

// Whether the input passes every check of a chosen file (a refusal is a message; SQLite's own
// failures are the "unreadable" refusal).
bool passes_checks(const std::uint8_t* data, std::size_t size) {
    using namespace ombrelis;
    try {
        check_header(std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 20)));
        db::Connection c = in_memory(data, size);
        c.exec("PRAGMA query_only = ON");
        validate(c, true);
        c.exec("PRAGMA query_only = OFF");
        bring_up(c);
        c.exec("PRAGMA query_only = ON");
        validate(c, true);
        return true;
    } catch (const BackupError&) {
    } catch (const DatabaseError&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrelis;
    if (!passes_checks(data, size)) return 0;
    const Catalogue& catalogue = live_catalogue();
    fs::path chosen = fuzzing::as_file(data, size, "chosen.sqlite3");
    PreparedBackup prepared = prepare_restore(catalogue, chosen);
    try {
        CatalogueSession session(catalogue.filename());
        restore_backup(catalogue, prepared, session);
    } catch (const BackupError&) {
        // A restore may still fail with a message; it must then have put the catalogue back.
    }
    prepared.close();
    // The catalogue is whole and current again whatever happened, and safety copies are not kept.
    validate(catalogue.filename(), false);
    for (const auto& entry : fs::directory_iterator(catalogue.filename().parent_path())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("catalogue-avant-restauration-")) fs::remove(entry.path());
        else if (name.starts_with(".carvenne-")) throw std::logic_error("a temporary was left: " + name);
    }
    return 0;
}

namespace ombrelis::fuzzing {

namespace {

void make_database(const fs::path& path, const std::vector<std::string_view>& schema,
                   const std::vector<std::string>& statements) {
    db::Connection c = db::Connection::open(path.string());
    c.exec("PRAGMA journal_mode = DELETE");
    for (auto statement : schema) c.exec(statement);
    for (const auto& statement : statements) c.exec(statement);
}

std::string marked(int generation) {
    return "PRAGMA application_id = " + std::to_string(APPLICATION_ID) + "; PRAGMA user_version = " +
           std::to_string(generation);
}

}  // namespace

std::vector<Seed> seeds() {
    testing::TempDir dir;
    Catalogue catalogue(dir / "catalogue.sqlite3");
    std::int64_t books = create_collection(catalogue, "Livres", "books");
    catalogue.connect([&](db::Connection& c) {
        c.execute("INSERT INTO roots (id, collection_id, path, volume, relative) VALUES (1, ?, 'E:\\Livres', "
                  "'\\\\?\\volume{1}\\', 'Livres')",
                  {books});
    });
    fs::path saved = save_backup(catalogue, dir / "saved.sqlite3");
    std::string good = testing::read_file(saved);

    std::vector<Seed> out{{"saved.sqlite3", good}};
    auto add = [&](const std::string& name, const std::vector<std::string_view>& schema,
                   const std::vector<std::string>& statements) {
        out.push_back({name, written(name, [&](const fs::path& path) { make_database(path, schema, statements); })});
    };
    auto variant = [&](const std::string& name, const std::vector<std::string>& statements) {
        out.push_back({name, written(name, [&](const fs::path& path) {
                           fs::copy_file(saved, path);
                           db::Connection c = db::Connection::open(path.string());
                           for (const auto& statement : statements) c.exec(statement);
                       })});
    };
    const std::string rows = "INSERT INTO collections (id, name) VALUES (7, 'Ancienne'), (8, 'Autre')";
    add("generation1.sqlite3", SCHEMA_V1, {rows, marked(1)});
    add("generation2.sqlite3", SCHEMA_V2, {rows, marked(2)});
    add("unmarked.sqlite3", SCHEMA, {rows});
    add("other-program.sqlite3", {"CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"}, {});
    variant("newer.sqlite3", {"PRAGMA user_version = 4"});
    variant("view.sqlite3", {"CREATE VIEW everything AS SELECT * FROM roots"});
    variant("trigger.sqlite3", {"CREATE TRIGGER t AFTER INSERT ON roots BEGIN SELECT 1; END"});
    variant("dangling.sqlite3", {"PRAGMA foreign_keys = OFF", "INSERT INTO roots (id, collection_id, path, volume, "
                                                              "relative) VALUES (9, 999, 'x', 'v', 'r')"});
    variant("wal.sqlite3", {"PRAGMA journal_mode = WAL"});
    std::string corrupt = good;
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 512 && i < corrupt.size(); ++i)
        corrupt[i] = char(i * 7);
    out.push_back({"corrupt.sqlite3", corrupt});
    out.push_back({"text.sqlite3", "name,size\nbook.epub,12\n"});
    return out;
}

}  // namespace ombrelis::fuzzing
