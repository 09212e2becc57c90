#pragma once
// The inventory walk: everything below one source folder, read through its volume, entry by entry
// in key order (InventoryWalk) or whole as a Scan.
// It writes nothing and keeps no shared state; it runs on the synchronisation worker thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/messages.hpp"
#include "core/windows/platform.hpp"
#include "core/store/rows.hpp"

namespace ombrelis {

class Location;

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

// Where an entry or an error line falls in a depth-first walk that lists a folder, reads its
// companion and its files, then walks its subfolders last listed first: the order in which error
// lines are reported, whatever order the entries are walked in.
struct WalkOrder {
    std::vector<std::uint32_t> folder;  // the rank of each folder on the way down from the source
    std::uint8_t phase = 0;             // 0 listing, 1 companion, 2 files
    std::uint32_t index = 0;            // position in the folder's listing
    friend bool operator<(const WalkOrder& a, const WalkOrder& b) {
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.phase != b.phase ? a.phase < b.phase : a.index < b.index;
    }
};

// The stored file row of a key, which the walk asks for at book files only (to skip unchanged books).
using StoredFile = std::function<const EntryRow*(const std::string& key)>;

// The walk of one source folder, entry by entry in the order of the catalogue's stored rows:
// ascending (key, kind), compared byte by byte. A folder is opened and listed when its own entry
// comes, and its contents follow from where its key with a backslash falls; a file's book metadata
// is read when its entry comes. So a walk can be compared with the stored rows as it goes, and
// holds no more than the listings of the folders it is in. Never follows a link; belongs to one
// thread.
class InventoryWalk {
public:
    // Opens and lists the source folder. Progress gets the running number of files at most every
    // 0.15 s, and the final count once at the end.
    InventoryWalk(const Platform& platform, const Location& source, FileProgress progress = nullptr);
    ~InventoryWalk();
    InventoryWalk(const InventoryWalk&) = delete;
    InventoryWalk& operator=(const InventoryWalk&) = delete;

    // Advances to the next entry; false at the end.
    bool next(const StoredFile& stored);
    const std::string& key() const { return key_; }
    const Entry& entry() const { return entry_; }
    // The entry's place in the depth-first order of error lines.
    WalkOrder order() const;

    // Whether the path or one of its ancestors is blocked. Final for every path below the current
    // key, and for the current key itself.
    bool is_blocked(std::string_view relative) const;
    const std::set<std::string>& blocked() const { return blocked_; }
    // The error lines so far, in the depth-first order (WalkOrder).
    std::vector<Message> errors() const;
    bool has_errors() const { return !errors_.empty(); }

    struct Frame;

private:
    std::unique_ptr<Frame> open(const std::shared_ptr<const OpenFolder>& parent, const std::filesystem::path& name,
                                const FileStatus& seen, std::string key, std::vector<std::uint32_t> order);
    void fail(const std::string& relative, const std::exception& failure, WalkOrder order);

    const Platform& platform_;
    FileProgress progress_;
    std::uint64_t source_volume_ = 0;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::set<std::string> blocked_;
    std::vector<std::pair<WalkOrder, Message>> errors_;
    std::string key_;
    Entry entry_;
    const Frame* entry_frame_ = nullptr;
    std::uint32_t entry_listed_ = 0;
    std::int64_t files_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_report_;
    bool finished_ = false;
};

// The whole walk at once, in the depth-first order of WalkOrder: a folder's subfolders (as
// listed), then its files, then its subfolders' contents, the last listed first.
Scan inventory(const Platform& platform, const Location& source, const PreviousEntries& previous,
               const FileProgress& progress = nullptr);
Scan inventory(const Location& source, const PreviousEntries& previous, const FileProgress& progress = nullptr);

}  // namespace ombrelis
