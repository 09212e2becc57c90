#pragma once
// The catalogue file. Catalogue keeps only the file's path: every operation opens its own
// connection on the calling thread, works in one transaction and closes it, so any thread may
// use the same Catalogue object.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/db.hpp"
#include "core/messages.hpp"
#include "core/windows/byte_lock.hpp"

namespace ombrelis {

// The schema generations as ordered statement sets.
extern const std::vector<std::string_view> SCHEMA_V1;
extern const std::vector<std::string_view> CLASSIFICATION_SCHEMA;
extern const std::vector<std::string_view> SCHEMA_V2;
extern const std::vector<std::string_view> WORK_SCHEMA;
extern const std::vector<std::string_view> SCHEMA;

struct LibraryInfo {
    const char* name;     // stored library name
    const char* label;    // message key of its label
    const char* heading;  // message key of the whole library's heading
};
inline constexpr LibraryInfo LIBRARIES[] = {
    {"books", "livres", "tous_les_livres"},
    {"movies", "films", "tous_les_films"},
    {"music", "musiques", "toutes_les_musiques"},
    {"unclassified", "a_classer", "toutes_les_collections_a_classer"},
};
inline constexpr const char* UNCLASSIFIED = "unclassified";
// The library of that name, or null.
const LibraryInfo* find_library(std::string_view name);

struct StateInfo {
    const char* state;
    const char* label;  // message key
};
inline constexpr StateInfo STATES[] = {
    {"new", "a_synchroniser"},      {"available", "disponible"}, {"partial", "inventaire_partiel"},
    {"offline", "hors_ligne"},      {"relocate", "a_relocaliser"}, {"error", "acces_impossible"},
    {"missing", "absent"},
};
const StateInfo* find_state(std::string_view state);
// The label message of a state (the key itself for an unknown state).
Message state_label(std::string_view state);

struct SortInfo {
    const char* label;     // message key of the column heading
    const char* ordering;  // SQL ordering value over the search row
};
inline constexpr SortInfo SORTS[] = {
    {"nom", "fold(name)"},
    {"collections", "fold(collection_names)"},
    {"extension", "fold(extension)"},
    {"taille", "size"},
    {"modification", "modified"},
    {"premiere_detection", "detected"},
    {"etat", "state_order(CASE WHEN root_state IN ('available', 'partial') THEN state ELSE root_state END)"},
};
inline constexpr const char* DEFAULT_DESCENDING[] = {"taille", "modification", "premiere_detection"};
const SortInfo* find_sort(std::string_view label);
bool default_descending(std::string_view label);

class Catalogue {
public:
    // Creates the folder with its parents, then opens, sets to WAL and upgrades the file.
    // Every failure reaches the caller (OsError, DatabaseError).
    explicit Catalogue(std::filesystem::path path);

    const std::filesystem::path& filename() const { return path_; }

    // A connection set up for this catalogue (busy wait, functions, foreign keys, implicit
    // transactions before writes). Prefer connect().
    db::Connection open_connection() const;

    // Runs f(connection) and commits if it returns, rolls back if it throws; the connection is
    // closed in both cases.
    template <typename F>
    auto connect(F&& f) const {
        db::Connection c = open_connection();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, db::Connection&>>) {
                f(c);
                c.commit();
            } else {
                auto result = f(c);
                c.commit();
                return result;
            }
        } catch (...) {
            c.rollback();
            throw;
        }
    }

    // The write lock held as a value; throws OsError("catalogue_occupe_...") at once if held.
    ByteLock write_lock() const;

    // Runs f() under the write lock, released afterwards also on failure.
    template <typename F>
    auto mutation(F&& f) const {
        ByteLock lock = write_lock();
        return f();
    }

    std::filesystem::path lock_path() const;

private:
    std::filesystem::path path_;
};

// Hands out the next identifier of "collections" or "roots" in the caller's transaction.
std::int64_t next_id(db::Connection& connection, std::string_view kind);

// Registers fold and state_order on a connection (also used on backups and in-memory copies).
void register_functions(db::Connection& connection);

}  // namespace ombrelis
