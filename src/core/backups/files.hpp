#pragma once
// The two file operations that backups need from the system, one implementation per system.
// Internal to backups.
#include <filesystem>

namespace ombrelis::backup_files {

// Creates the file empty, failing if any file of that name exists. False when the name is
// taken; OsError with the system's text for any other refusal.
bool create_exclusive(const std::filesystem::path& path);
// Moves a file onto the destination: an atomic replacement when `overwrite`, else a rename that
// fails (OsError with the system's text) when a file of that name exists.
void move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite);

}  // namespace ombrelis::backup_files
