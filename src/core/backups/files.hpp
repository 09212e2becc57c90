#pragma once
// The two file operations that backups need from the system, one implementation per system.
// Internal to backups.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ombrelis::backup_files {

// Temporaries are named TEMPORARY_PREFIX, then 2 * TEMPORARY_RANDOM_BYTES lower-case hexadecimal
// digits, then TEMPORARY_SUFFIX; SQLite may add one of its companions' suffixes.
inline constexpr std::string_view TEMPORARY_PREFIX = ".carvenne-";
inline constexpr std::size_t TEMPORARY_RANDOM_BYTES = 12;
inline constexpr std::string_view TEMPORARY_SUFFIX = ".sqlite3";
inline constexpr std::array<std::string_view, 3> SQLITE_COMPANIONS{"-wal", "-shm", "-journal"};

// The file's first `size` bytes (fewer when it is shorter), read only when it is a regular file:
// it is opened without waiting and its type checked on the open handle, so a pipe or a device
// is never read. None when it is not a regular file; OsError when it cannot be opened or read.
std::optional<std::string> read_regular_start(const std::filesystem::path& path, std::size_t size);

// Creates the file empty, failing if any file of that name exists. False when the name is
// taken; OsError with the system's text, naming `shown`, for any other refusal.
bool create_exclusive(const std::filesystem::path& path, const std::filesystem::path& shown);
// Moves a file onto the destination: an atomic replacement when `overwrite`, else a rename that
// fails (OsError with the system's text) when a file of that name exists.
void move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

}  // namespace ombrelis::backup_files
