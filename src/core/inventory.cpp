#include "core/inventory.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

namespace {
// A relative path as error lines show it.
Value shown_path(const std::string& relative) {
    return Value(relative.empty() ? std::string(".") : shown_key(relative));
}
}  // namespace

void Scan::fail(const std::string& relative, const std::exception& failure) {
    blocked.insert(relative);
    errors.push_back(join(" \u2014 ", {shown_path(relative), error_value(failure)}));
}

namespace {
bool blocked_in(const std::set<std::string>& blocked, std::string_view relative) {
    if (blocked.empty()) return false;  // the usual walk: no copies of every path
    std::string path(relative);
    while (!path.empty() && !blocked.count(path)) {
        auto cut = path.rfind('\\');
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    return blocked.count(path) > 0;
}
}  // namespace

void Scan::fail(const std::string& relative, const std::string& text) {
    blocked.insert(relative);
    errors.push_back(join(" \u2014 ", {shown_path(relative), Value(text)}));
}

bool Scan::is_blocked(std::string_view relative) const { return blocked_in(blocked, relative); }

std::string file_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return fold(name.substr(dot + 1));
}

}  // namespace ombrelis


namespace ombrelis {

namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(150);

using Folder = std::shared_ptr<const OpenFolder>;

std::string child_key(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    std::string key;
    key.reserve(folder.size() + 1 + name.size());
    key += folder;
    key += '\\';
    key += name;
    return key;
}

// Whether a name is the companion's once folded. Folding an ASCII name is lowering its letters, so
// only names with other characters go through the full folding.
bool is_companion_name(std::string_view name, const std::string& folded_companion) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return fold(name) == folded_companion;
    return name.size() == folded_companion.size() &&
           std::equal(name.begin(), name.end(), folded_companion.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

// Links, and places where a file system is mounted (a mount folder on Windows is a reparse point
// too; on Linux bind mounts of the same file system included, which would show one file at two
// places): never walked, and silently so.
bool never_walked(const FileStatus& status, std::uint64_t source_volume) {
    return is_reparse(status) || status.mount_root ||
           (status.type == FileType::folder && crosses_mount(status, source_volume));
}

Message failure_line(const std::string& relative, const std::exception& failure) {
    return join(" \u2014 ", {shown_path(relative), error_value(failure)});
}

}  // namespace

// One child of a listed folder.
struct Child {
    std::string name;  // as stored
    std::filesystem::path native;
    FileStatus status;
    std::string extension;
    std::uint32_t listed = 0;  // position in the listing
    std::uint32_t rank = 0;    // folders: the order in which a depth-first walk takes them
    bool folder = false;
    std::unique_ptr<InventoryWalk::Frame> opened;  // folders: opened when their entry came
};

// A folder being walked: its open handle and listing, and how far the walk has come in it.
struct InventoryWalk::Frame {
    Folder folder;  // null when it could not be opened or listed
    std::string key;
    std::vector<std::uint32_t> order;
    std::vector<Child> children;
    // (child, contents): a child's entry sorts at its name, a folder's contents at its name with a
    // backslash, so everything below the folder "a" follows "a.txt" and precedes "a0".
    std::vector<std::pair<std::uint32_t, bool>> items;
    std::size_t next = 0;
    std::optional<BookPair> companion = EMPTY;  // no value: the companion could not be read
    std::set<std::string> matched;             // the book files the companion describes
};

namespace {

// Orders a folder's items by the byte order of their keys, a folder's contents counting as its
// name followed by a backslash.
bool item_before(const std::vector<Child>& children, std::pair<std::uint32_t, bool> a,
                 std::pair<std::uint32_t, bool> b) {
    std::string_view x = children[a.first].name, y = children[b.first].name;
    std::size_t common = std::min(x.size(), y.size());
    if (int c = std::memcmp(x.data(), y.data(), common); c != 0) return c < 0;
    // What follows the common part: a further byte, the backslash of contents, or nothing.
    auto after = [common](std::string_view s, bool contents) -> int {
        if (s.size() > common) return static_cast<unsigned char>(s[common]);
        return contents ? '\\' : -1;
    };
    int p = after(x, a.second), q = after(y, b.second);
    if (p != q) return p < q;
    // Equal so far: one name is the other followed by a backslash's worth; the shorter first.
    if (x.size() != y.size()) return x.size() < y.size();
    return !a.second && b.second;
}

// A book file's opener: relative to its open folder, and only while it is still the file listed.
BookOpener opener_of(const Folder& folder, const Child& file) {
    return [folder, native = file.native, seen = file.status] { return folder->open_file(native, seen); };
}

}  // namespace

InventoryWalk::InventoryWalk(const Platform& platform, const Location& source, FileProgress progress)
    : platform_(platform), progress_(std::move(progress)) {
    FileStatus own;
    try {
        own = platform.status(source.scan_path(), false);
    } catch (const OsError& failure) {
        fail(std::string(), failure, {});
        return;
    }
    if (is_reparse(own)) {
        blocked_.insert(std::string());
        return;
    }
    source_volume_ = own.volume_serial;
    frames_.push_back(open(nullptr, source.scan_path(), own, std::string(), {}));
}

InventoryWalk::~InventoryWalk() = default;

void InventoryWalk::fail(const std::string& relative, const std::exception& failure, WalkOrder order) {
    blocked_.insert(relative);
    errors_.emplace_back(std::move(order), failure_line(relative, failure));
}

std::unique_ptr<InventoryWalk::Frame> InventoryWalk::open(const Folder& parent, const std::filesystem::path& name,
                                                          const FileStatus& seen, std::string key,
                                                          std::vector<std::uint32_t> order) {
    auto frame = std::make_unique<Frame>();
    frame->key = std::move(key);
    frame->order = std::move(order);
    static const std::string companion_key = fold(COMPANION_NAME);
    try {
        frame->folder = parent ? Folder(parent->open_folder(name, seen)) : Folder(platform_.open_folder(name, seen));
        std::vector<std::filesystem::path> names = frame->folder->list();
        auto& children = frame->children;
        children.reserve(names.size());
        bool companion_in_doubt = false;
        std::uint32_t listed = 0;
        std::uint32_t folders = 0;
        for (std::filesystem::path& child : names) {
            std::uint32_t at = listed++;
            std::string stored = stored_name_of(child);
            bool is_companion = is_companion_name(stored, companion_key);
            FileStatus status;
            try {
                status = frame->folder->status(child);
            } catch (const OsError& failure) {
                fail(child_key(frame->key, stored), failure, {frame->order, 0, at});
                if (is_companion) companion_in_doubt = true;
                continue;
            }
            if (never_walked(status, source_volume_)) {
                blocked_.insert(child_key(frame->key, stored));
                if (is_companion) companion_in_doubt = true;
                continue;
            }
            if (status.type != FileType::folder && status.type != FileType::regular) continue;
            Child& c = children.emplace_back();
            c.name = std::move(stored);
            c.native = std::move(child);
            c.status = status;
            c.listed = at;
            c.folder = status.type == FileType::folder;
            if (c.folder)
                ++folders;
            else
                c.extension = file_extension(c.name);
        }
        // The depth-first walk takes the last listed folder first.
        std::uint32_t seen_folders = 0;
        for (Child& c : children)
            if (c.folder) c.rank = folders - 1 - seen_folders++;

        std::vector<std::string> book_names;
        std::vector<const Child*> companions;
        for (const Child& c : children) {
            if (c.folder) continue;
            if (is_book_extension(c.extension)) book_names.push_back(c.name);
            if (is_companion_name(c.name, companion_key)) companions.push_back(&c);
        }
        if (companion_in_doubt) {
            frame->companion.reset();
        } else if (!book_names.empty() && companions.size() == 1) {
            const Child& companion = *companions.front();
            std::string companion_key_path = child_key(frame->key, companion.name);
            try {
                CompanionMatch match = companion_metadata(frame->folder->path() / companion.native, book_names,
                                                          opener_of(frame->folder, companion));
                frame->companion = std::move(match.pair);
                frame->matched = std::move(match.names);
            } catch (const OsError& failure) {
                errors_.emplace_back(WalkOrder{frame->order, 1, 0},
                                     join(" \u2014 ", {Value(shown_key(companion_key_path)), error_value(failure)}));
                frame->companion.reset();
            } catch (const MetadataError& failure) {
                errors_.emplace_back(WalkOrder{frame->order, 1, 0},
                                     join(" \u2014 ", {Value(shown_key(companion_key_path)), error_value(failure)}));
                frame->companion.reset();
            }
        }

        auto& items = frame->items;
        items.reserve(children.size() + folders);
        for (std::uint32_t i = 0; i < children.size(); ++i) {
            items.emplace_back(i, false);
            if (children[i].folder) items.emplace_back(i, true);
        }
        std::sort(items.begin(), items.end(),
                  [&children](auto a, auto b) { return item_before(children, a, b); });
    } catch (const ChangedDuringWalk&) {
        // A folder swapped for a link (or another folder) after it was listed: not walked, like a
        // link found by the listing.
        blocked_.insert(frame->key);
        frame->folder.reset();
        frame->children.clear();
        frame->items.clear();
    } catch (const OsError& failure) {
        fail(frame->key, failure, {frame->order, 0, 0});
        frame->folder.reset();
        frame->children.clear();
        frame->items.clear();
    }
    return frame;
}

bool InventoryWalk::next(const StoredFile& stored) {
    while (!frames_.empty()) {
        Frame& frame = *frames_.back();
        if (frame.next == frame.items.size()) {
            frames_.pop_back();
            continue;
        }
        auto [index, contents] = frame.items[frame.next++];
        Child& child = frame.children[index];
        if (contents) {
            if (child.opened) frames_.push_back(std::move(child.opened));
            continue;
        }
        key_.assign(frame.key);
        if (!key_.empty()) key_ += '\\';
        key_ += child.name;
        entry_frame_ = &frame;
        entry_listed_ = child.listed;
        entry_.name.assign(child.name);
        entry_.title.clear();
        entry_.author.clear();
        entry_.title_source.clear();
        entry_.author_source.clear();
        if (child.folder) {
            // Opened now, so that whether it is blocked is known with its own entry.
            std::vector<std::uint32_t> order = frame.order;
            order.push_back(child.rank);
            child.opened = open(frame.folder, child.native, child.status, key_, std::move(order));
            entry_.kind = "dir";
            entry_.extension.clear();
            entry_.size = 0;
            entry_.modified = 0;
            return true;
        }
        entry_.kind = "file";
        entry_.extension.assign(child.extension);
        entry_.size = child.status.size;
        entry_.modified = child.status.modified;
        if (is_book_extension(child.extension)) {
            std::optional<BookPair> companion;
            if (frame.companion) companion = frame.matched.count(child.name) ? *frame.companion : EMPTY;
            const EntryRow* old = stored ? stored(key_) : nullptr;
            std::vector<Message> lines;
            BookFields fields;
            try {
                fields = book_metadata(frame.folder->path() / child.native, child.extension, child.status.size,
                                       child.status.modified, old, companion, lines, shown_key(key_),
                                       opener_of(frame.folder, child));
            } catch (const ChangedDuringWalk& failure) {
                // Not the file listed any more: the next synchronisation sees what is there.
                for (auto& line : lines) errors_.emplace_back(WalkOrder{frame.order, 2, child.listed}, std::move(line));
                fail(key_, failure, {frame.order, 2, child.listed});
                continue;
            }
            for (auto& line : lines) errors_.emplace_back(WalkOrder{frame.order, 2, child.listed}, std::move(line));
            entry_.title = std::move(fields.title);
            entry_.author = std::move(fields.author);
            entry_.title_source = std::move(fields.title_source);
            entry_.author_source = std::move(fields.author_source);
        }
        ++files_;
        auto now = std::chrono::steady_clock::now();
        if (progress_ && (!last_report_ || now - *last_report_ >= PROGRESS_INTERVAL)) {
            progress_(files_);
            last_report_ = now;
        }
        return true;
    }
    if (!finished_) {
        finished_ = true;
        entry_frame_ = nullptr;
        if (progress_) progress_(files_);
    }
    return false;
}

WalkOrder InventoryWalk::order() const {
    WalkOrder o;
    if (!entry_frame_) return o;
    o.folder = entry_frame_->order;
    o.phase = entry_.kind == "dir" ? 0 : 2;
    o.index = entry_listed_;
    return o;
}

bool InventoryWalk::is_blocked(std::string_view relative) const { return blocked_in(blocked_, relative); }

std::vector<Message> InventoryWalk::errors() const {
    std::vector<const std::pair<WalkOrder, Message>*> sorted;
    for (const auto& line : errors_) sorted.push_back(&line);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::vector<Message> out;
    out.reserve(sorted.size());
    for (const auto* line : sorted) out.push_back(line->second);
    return out;
}

Scan inventory(const Platform& platform, const Location& source, const PreviousEntries& previous,
               const FileProgress& progress) {
    InventoryWalk walk(platform, source, progress);
    std::vector<std::pair<WalkOrder, std::pair<std::string, Entry>>> found;
    auto stored = [&previous](const std::string& key) -> const EntryRow* {
        auto it = previous.find({key, "file"});
        return it == previous.end() ? nullptr : &it->second;
    };
    while (walk.next(stored)) found.push_back({walk.order(), {walk.key(), walk.entry()}});
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Scan scan;
    scan.entries.reserve(found.size());
    for (auto& item : found) scan.entries.push_back(std::move(item.second));
    scan.blocked = walk.blocked();
    scan.errors = walk.errors();
    return scan;
}

Scan inventory(const Location& source, const PreviousEntries& previous, const FileProgress& progress) {
    return inventory(system_platform(), source, previous, progress);
}

}  // namespace ombrelis
