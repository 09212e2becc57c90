#pragma once
// Moving a catalogue that cannot be opened out of the way, so that a new one can take its place,
// without ever deleting it.
#include <filesystem>

namespace ombrelis {

// Renames the catalogue, with its SQLite companions ("-wal", "-shm", "-journal") under the same
// new name, to "catalogue-endommage-<local time>-<random>.sqlite3" in its folder; a file of that
// name is never replaced. Returns the new path. OsError with the system's text; when the
// catalogue itself cannot be moved, the companions are moved back.
std::filesystem::path set_aside_damaged(const std::filesystem::path& catalogue);

}  // namespace ombrelis
