#pragma once
// Plain rows of the catalogue's tables, as the store hands them out and takes them back.
#include <cstdint>
#include <string>
#include <utility>

namespace ombrelis {

// (volume, volume_path): one file wherever it is catalogued; the key of tags, favourites and works.
using FileLocation = std::pair<std::string, std::string>;

// A row of `roots`. Callers hand the row back (relocation, scans), so the revision they read
// travels with it for the optimistic checks.
struct RootRow {
    std::int64_t id = 0;
    std::int64_t collection_id = 0;
    std::string path;      // native absolute path where last located
    std::string volume;    // lower-case volume GUID path, backslash at the end
    std::string relative;  // backslash-separated path on the volume; "." for the mount point
    std::string state = "new";
    std::int64_t revision = 0;
};

// A row of `entries`, in the table's column order.
struct EntryRow {
    std::int64_t root_id = 0;
    std::string relative;
    std::string parent;
    std::string name;
    std::string volume_path;
    std::string kind;  // "file" or "dir"
    std::string extension;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t first_seen = 0;
    std::string title;
    std::string author;
    std::string state;
    std::string title_source;
    std::string author_source;
};

}  // namespace ombrelis
