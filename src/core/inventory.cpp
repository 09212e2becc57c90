#include "core/inventory.hpp"

#include <algorithm>
#include <chrono>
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

void Scan::fail(const std::string& relative, const std::string& text) {
    blocked.insert(relative);
    errors.push_back(join(" \u2014 ", {shown_path(relative), Value(text)}));
}

bool Scan::is_blocked(std::string_view relative) const {
    if (blocked.empty()) return false;  // the usual walk: no copies of every path
    std::string path(relative);
    while (!path.empty() && !blocked.count(path)) {
        auto cut = path.rfind('\\');
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    return blocked.count(path) > 0;
}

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

// A folder listed and not yet walked: reached through its open parent (none for the source
// folder) by its name on disk.
struct Pending {
    Folder parent;
    std::filesystem::path name;
    std::string key;
    FileStatus seen;
};

struct ListedFile {
    std::string name;
    std::string key;
    std::filesystem::path native;
    FileStatus status;
    std::string extension;
};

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

// A book file's opener: relative to its open folder, and only while it is still the file listed.
BookOpener opener_of(const Folder& folder, const ListedFile& file) {
    return [folder, native = file.native, seen = file.status] { return folder->open_file(native, seen); };
}

}  // namespace

Scan inventory(const Platform& platform, const Location& source, const PreviousEntries& previous,
               const FileProgress& progress) {
    return inventory_while_reading(platform, source, [&]() -> const PreviousEntries& { return previous; }, progress);
}

Scan inventory_while_reading(const Platform& platform, const Location& source, const PreviousSource& read_previous,
                             const FileProgress& progress) {
    Scan scan;
    const PreviousEntries* previous = nullptr;
    std::vector<Pending> stack;
    std::int64_t files = 0;
    std::optional<std::chrono::steady_clock::time_point> last_report;
    const std::string companion_key = fold(COMPANION_NAME);
    std::uint64_t source_volume = 0;

    try {
        FileStatus own = platform.status(source.scan_path(), false);
        if (is_reparse(own)) {
            scan.blocked.insert(std::string());
        } else {
            source_volume = own.volume_serial;
            stack.push_back({nullptr, source.scan_path(), std::string(), own});
        }
    } catch (const OsError& failure) {
        scan.fail(std::string(), failure);
    }

    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        const std::string& relative = pending.key;
        try {
            Folder folder = pending.parent ? Folder(pending.parent->open_folder(pending.name, pending.seen))
                                           : Folder(platform.open_folder(pending.name, pending.seen));
            std::vector<ListedFile> listed;
            bool companion_in_doubt = false;
            for (const std::filesystem::path& child : folder->list()) {
                std::string name = stored_name_of(child);
                std::string key = child_key(relative, name);
                bool is_companion = is_companion_name(name, companion_key);
                FileStatus status;
                try {
                    status = folder->status(child);
                } catch (const OsError& failure) {
                    scan.fail(key, failure);
                    if (is_companion) companion_in_doubt = true;
                    continue;
                }
                if (never_walked(status, source_volume)) {
                    scan.blocked.insert(key);
                    if (is_companion) companion_in_doubt = true;
                    continue;
                }
                if (status.type == FileType::folder) {
                    stack.push_back({folder, child, key, status});
                    scan.entries.emplace_back(std::move(key), Entry{std::move(name), "dir", "", 0, 0, "", "", "", ""});
                } else if (status.type == FileType::regular) {
                    std::string extension = file_extension(name);
                    listed.push_back({std::move(name), std::move(key), child, status, std::move(extension)});
                }
            }

            std::vector<std::string> book_names;
            std::vector<const ListedFile*> companions;
            for (const auto& f : listed) {
                if (is_book_extension(f.extension)) book_names.push_back(f.name);
                if (is_companion_name(f.name, companion_key)) companions.push_back(&f);
            }
            // The companion's pair and the books it describes; nullopt when it could not be read.
            std::optional<BookPair> companion_pair = EMPTY;
            std::set<std::string> matched;
            if (companion_in_doubt) {
                companion_pair.reset();
            } else if (!book_names.empty() && companions.size() == 1) {
                const ListedFile& companion = *companions.front();
                try {
                    CompanionMatch match = companion_metadata(folder->path() / companion.native, book_names,
                                                              opener_of(folder, companion));
                    companion_pair = std::move(match.pair);
                    matched = std::move(match.names);
                } catch (const OsError& failure) {
                    scan.errors.push_back(join(" \u2014 ", {Value(shown_key(companion.key)), error_value(failure)}));
                    companion_pair.reset();
                } catch (const MetadataError& failure) {
                    scan.errors.push_back(join(" \u2014 ", {Value(shown_key(companion.key)), error_value(failure)}));
                    companion_pair.reset();
                }
            }

            // The listing's last use: its names and keys move into the entries.
            for (auto& f : listed) {
                Entry entry{{}, "file", std::move(f.extension), f.status.size, f.status.modified, "", "", "", ""};
                const std::string& extension = entry.extension;
                if (is_book_extension(extension)) {
                    std::optional<BookPair> companion;
                    if (companion_pair) companion = matched.count(f.name) ? *companion_pair : EMPTY;
                    if (!previous) previous = &read_previous();
                    auto old = previous->find({f.key, "file"});
                    BookFields fields;
                    try {
                        fields = book_metadata(folder->path() / f.native, extension, f.status.size,
                                               f.status.modified, old == previous->end() ? nullptr : &old->second,
                                               companion, scan.errors, shown_key(f.key), opener_of(folder, f));
                    } catch (const ChangedDuringWalk& failure) {
                        // Not the file listed any more: the next synchronisation sees what is there.
                        scan.fail(f.key, failure);
                        continue;
                    }
                    entry.title = std::move(fields.title);
                    entry.author = std::move(fields.author);
                    entry.title_source = std::move(fields.title_source);
                    entry.author_source = std::move(fields.author_source);
                }
                entry.name = std::move(f.name);
                scan.entries.emplace_back(std::move(f.key), std::move(entry));
                ++files;
                auto now = std::chrono::steady_clock::now();
                if (progress && (!last_report || now - *last_report >= PROGRESS_INTERVAL)) {
                    progress(files);
                    last_report = now;
                }
            }
        } catch (const ChangedDuringWalk&) {
            // A folder swapped for a link (or another folder) after it was listed: not walked,
            // like a link found by the listing.
            scan.blocked.insert(relative);
        } catch (const OsError& failure) {
            scan.fail(relative, failure);
        }
    }
    if (progress) progress(files);
    return scan;
}

Scan inventory(const Location& source, const PreviousEntries& previous, const FileProgress& progress) {
    return inventory(system_platform(), source, previous, progress);
}

}  // namespace ombrelis
