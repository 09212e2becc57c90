#include "core/inventory.hpp"

#include <chrono>
#include <optional>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis {

void Scan::fail(const std::string& relative, const std::exception& failure) {
    blocked.insert(relative);
    errors.push_back(join(" \u2014 ", {Value(relative.empty() ? std::string(".") : relative), error_value(failure)}));
}

void Scan::fail(const std::string& relative, const std::string& text) {
    blocked.insert(relative);
    errors.push_back(join(" \u2014 ", {Value(relative.empty() ? std::string(".") : relative), Value(text)}));
}

bool Scan::is_blocked(std::string_view relative) const {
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

struct ListedFile {
    std::string name;
    std::string key;
    FileStatus status;
    std::string extension;
    std::filesystem::path path;
};

std::string child_key(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

}  // namespace

Scan inventory(const Platform& platform, const Location& source, const PreviousEntries& previous,
               const FileProgress& progress) {
    Scan scan;
    std::vector<std::string> stack{std::string()};
    std::int64_t files = 0;
    std::optional<std::chrono::steady_clock::time_point> last_report;
    const std::string companion_key = fold(COMPANION_NAME);
    std::optional<std::uint64_t> source_volume;

    while (!stack.empty()) {
        std::string relative = std::move(stack.back());
        stack.pop_back();
        try {
            std::filesystem::path folder = source.scan_path() / native_relative(relative);
            FileStatus own = platform.status(folder, false);
            if (!source_volume) source_volume = own.volume_serial;
            // A link, or another file system mounted here (a mount folder on Windows is a
            // reparse point too): never walked, and silently so.
            if (is_reparse(own) || own.volume_serial != *source_volume) {
                scan.blocked.insert(relative);
                continue;
            }
            std::vector<ListedFile> listed;
            bool companion_in_doubt = false;
            for (const std::filesystem::path& child : platform.list(folder)) {
                std::string name = child.filename().string();
                std::string key = child_key(relative, name);
                bool is_companion = fold(name) == companion_key;
                if (name.find('\\') != std::string::npos) {
                    // A backslash cannot be stored faithfully in a backslash-separated path.
                    scan.fail(key, std::string("name holds a backslash"));
                    if (is_companion) companion_in_doubt = true;
                    continue;
                }
                FileStatus status;
                std::filesystem::path path = folder / child.filename();
                try {
                    status = platform.status(path, false);
                } catch (const OsError& failure) {
                    scan.fail(key, failure);
                    if (is_companion) companion_in_doubt = true;
                    continue;
                }
                if (is_reparse(status) || (status.type == FileType::folder && status.volume_serial != *source_volume)) {
                    scan.blocked.insert(key);
                    if (is_companion) companion_in_doubt = true;
                    continue;
                }
                if (status.type == FileType::folder) {
                    stack.push_back(key);
                    scan.entries.emplace_back(key, Entry{name, "dir", "", 0, 0, "", "", "", ""});
                } else if (status.type == FileType::regular) {
                    listed.push_back({name, key, status, file_extension(name), path});
                }
            }

            std::vector<std::string> book_names;
            std::vector<const ListedFile*> companions;
            for (const auto& f : listed) {
                if (is_book_extension(f.extension)) book_names.push_back(f.name);
                if (fold(f.name) == companion_key) companions.push_back(&f);
            }
            // The companion's pair and the books it describes; nullopt when it could not be read.
            std::optional<BookPair> companion_pair = EMPTY;
            std::set<std::string> matched;
            if (companion_in_doubt) {
                companion_pair.reset();
            } else if (!book_names.empty() && companions.size() == 1) {
                try {
                    CompanionMatch match = companion_metadata(companions.front()->path, book_names);
                    companion_pair = std::move(match.pair);
                    matched = std::move(match.names);
                } catch (const OsError& failure) {
                    scan.errors.push_back(join(" \u2014 ", {Value(companions.front()->key), error_value(failure)}));
                    companion_pair.reset();
                } catch (const MetadataError& failure) {
                    scan.errors.push_back(join(" \u2014 ", {Value(companions.front()->key), error_value(failure)}));
                    companion_pair.reset();
                }
            }

            for (const auto& f : listed) {
                Entry entry{f.name, "file", f.extension, f.status.size, f.status.modified, "", "", "", ""};
                if (is_book_extension(f.extension)) {
                    std::optional<BookPair> companion;
                    if (companion_pair) companion = matched.count(f.name) ? *companion_pair : EMPTY;
                    auto old = previous.find({f.key, "file"});
                    BookFields fields = book_metadata(f.path, f.extension, f.status.size, f.status.modified,
                                                      old == previous.end() ? nullptr : &old->second, companion,
                                                      scan.errors, f.key);
                    entry.title = std::move(fields.title);
                    entry.author = std::move(fields.author);
                    entry.title_source = std::move(fields.title_source);
                    entry.author_source = std::move(fields.author_source);
                }
                scan.entries.emplace_back(f.key, std::move(entry));
                ++files;
                auto now = std::chrono::steady_clock::now();
                if (progress && (!last_report || now - *last_report >= PROGRESS_INTERVAL)) {
                    progress(files);
                    last_report = now;
                }
            }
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
