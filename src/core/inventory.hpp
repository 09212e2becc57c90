#pragma once
// The inventory walk: everything below one source folder, read through its volume, as a Scan.
// It writes nothing and keeps no shared state; it runs on the synchronisation worker thread.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/messages.hpp"
#include "core/store/rows.hpp"

namespace ombrelis {

class Location;
class Platform;

// One file or folder as found.
struct Entry {
    std::string name;
    std::string kind;  // "file" or "dir"
    std::string extension;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::string title;
    std::string author;
    std::string title_source;
    std::string author_source;
};

// The stored rows of a root keyed by (relative path, kind).
using PreviousEntries = std::map<std::pair<std::string, std::string>, EntryRow>;

struct Scan {
    // Every folder and regular file found, keyed by its backslash-joined path relative to the
    // source folder, in the order recorded. Keys are unique.
    std::vector<std::pair<std::string, Entry>> entries;
    // Places not walked; the empty path is the source folder itself.
    std::set<std::string> blocked;
    std::vector<Message> errors;

    // Marks the path blocked and appends "path — diagnostic".
    void fail(const std::string& relative, const std::exception& failure);
    void fail(const std::string& relative, const std::string& text);
    // Whether the path or one of its ancestors is blocked.
    bool is_blocked(std::string_view relative) const;
};

// The extension of a file name: the folded text after its last dot, when that dot is neither the
// first nor the last character; otherwise empty.
std::string file_extension(std::string_view name);

// The name that makes a file its folder's companion, compared after case folding.
inline constexpr const char* COMPANION_NAME = "metadata.opf";

using FileProgress = std::function<void(std::int64_t files)>;

// Walks the source depth-first through its volume path, never following a link. Progress gets
// the running number of files at most every 0.15 s, and the final count once at the end.
Scan inventory(const Platform& platform, const Location& source, const PreviousEntries& previous,
               const FileProgress& progress = nullptr);
Scan inventory(const Location& source, const PreviousEntries& previous, const FileProgress& progress = nullptr);
// The same walk while the previous entries are still being read elsewhere: `previous` is asked
// for them (and may wait) at the first book file, the only place the walk needs them.
using PreviousSource = std::function<const PreviousEntries&()>;
Scan inventory_while_reading(const Platform& platform, const Location& source, const PreviousSource& previous,
                             const FileProgress& progress = nullptr);

}  // namespace ombrelis
