#pragma once
// The few operating-system operations that locating source folders, walking them and showing a
// file need, behind one interface with three implementations: Windows (Win32), Linux
// (/proc/self/mountinfo, stat, D-Bus) and the scripted volumes of the tests.
//
// Every operation may be called from any thread; implementations keep no state between calls
// (the test substitute guards its script with a mutex).
//
// Paths: what goes in and out here is native (std::filesystem::path). The backslash form that the
// catalogue stores is made and undone by the `windows` unit (volumes.hpp), never here.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/failures.hpp"

namespace ombrelis {

// File attribute bits, with the values Windows gives them; the Linux platform sets them too.
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY_BIT = 0x1;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY_BIT = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL_BIT = 0x80;
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT_BIT = 0x400;

enum class FileType { folder, regular, other };

// One directory entry's status. Times are nanoseconds since 1970 UTC.
// On Linux only symbolic links carry the reparse bit; a folder where a file system is mounted
// (bind mounts of the same one included) is `mount_root` instead, where the system tells.
struct FileStatus {
    FileType type = FileType::other;
    std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* bits; symbolic links carry the reparse bit
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;       // creation time on Windows, status change time on Linux
    std::uint64_t volume_serial = 0;  // the device number on Linux
    std::uint64_t file_index = 0;     // the inode number on Linux
    bool mount_root = false;          // a folder where a file system is mounted
    bool mount_known = false;         // whether the system said so (Linux 5.8 and later)
};

// Whether an entry lies on another mounted file system than the device `device` it was reached
// from: where the system says a file system is mounted, else wherever the device changes. (A btrfs
// subvolume has a device number of its own, yet is a folder of the same volume.)
inline bool crosses_mount(const FileStatus& status, std::uint64_t device) {
    return status.mount_root || (!status.mount_known && status.volume_serial != device);
}

// Whether two statuses are of the same file (the walk's listing and what was opened after it).
inline bool same_file(const FileStatus& a, const FileStatus& b) {
    return a.volume_serial == b.volume_serial && a.file_index == b.file_index;
}

// A time given in whole seconds and nanoseconds since 1970 as nanoseconds, held at the
// representable range (about the years 1677 to 2262) instead of wrapping round.
inline std::int64_t saturated_nanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t GIGA = 1'000'000'000;
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    if (seconds > MAX / GIGA - 1) return MAX;
    if (seconds < MIN / GIGA + 1) return MIN;
    return seconds * GIGA + nanoseconds;
}

// How a failure bears on a source folder: the path (or a part of it) does not exist, the volume
// does not answer, or anything else.
enum class ErrorClass { not_found, unavailable, other };

// Windows error numbers by class: not found first (2, 3, 15, 18, 53, 67, 161, 206), then an
// unavailable volume (21, 55, 1167).
ErrorClass windows_error_class(unsigned long code);
// The same classes for errno values (ENOENT, ENOTDIR, ENAMETOOLONG are not found; ENOMEDIUM,
// ENXIO, ENODEV, EIO, ESTALE, ENOTCONN, EHOSTDOWN, EHOSTUNREACH are an unavailable volume).
ErrorClass errno_class(int code);

// A refused operation: the system's own text (path included), its error number and class.
class PlatformError : public OsError {
public:
    PlatformError(const std::string& text, long code, ErrorClass error_class)
        : OsError(text), code_(code), class_(error_class) {}
    const char* kind() const override { return "OsError"; }
    long code() const { return code_; }
    ErrorClass error_class() const { return class_; }

private:
    long code_;
    ErrorClass class_;
};

// What an entry became between the walk's listing and its opening: replaced by another file,
// a link or a special file. The walk records it as an error line and goes on.
class ChangedDuringWalk : public OsError {
public:
    using OsError::OsError;
    const char* kind() const override { return "OsError"; }
};

// An open folder, the walk's handle on it. Children are reached relative to it, so the depth of a
// tree is not limited by the length of its paths, and nothing renamed or swapped for a link
// meanwhile leads the walk elsewhere. Belongs to one thread at a time.
class OpenFolder {
public:
    virtual ~OpenFolder() = default;
    // The folder's path, for messages (it may be too long to be opened by the system).
    virtual const std::filesystem::path& path() const = 0;
    // The names of its entries (no "." or ".."), in the order the system gives them.
    // Throws PlatformError.
    virtual std::vector<std::filesystem::path> list() const = 0;
    // A child's status without following links. Throws PlatformError.
    virtual FileStatus status(const std::filesystem::path& name) const = 0;
    // The child folder listed with the status `seen`, opened without following links.
    // Throws PlatformError, or ChangedDuringWalk when it is no longer that folder.
    virtual std::unique_ptr<OpenFolder> open_folder(const std::filesystem::path& name, const FileStatus& seen) const = 0;
    // The child file listed with the status `seen`, opened for reading without following links
    // and without waiting on a special file; the caller owns and closes it. Throws
    // PlatformError, or ChangedDuringWalk when it is no longer that regular file.
    virtual std::FILE* open_file(const std::filesystem::path& name, const FileStatus& seen) const = 0;
};

// Where a volume is mounted: `path`, a native folder ("D:\" or a mount folder on Windows, a
// mount point on Linux), and `inner`, the backslash path inside the volume that the mount shows
// at its top ("" unless a Linux bind mount shows only a subfolder).
struct MountPoint {
    std::filesystem::path path;
    std::string inner;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The absolute final path, every link followed. Throws PlatformError when the path or one
    // of its components does not exist, or cannot be reached.
    virtual std::filesystem::path resolve(const std::filesystem::path& path) const = 0;

    // The entry's status, following links or not. Throws PlatformError.
    virtual FileStatus status(const std::filesystem::path& path, bool follow_links) const = 0;

    // The names of a folder's entries (no "." or ".."), in the order the system gives them.
    // Throws PlatformError.
    virtual std::vector<std::filesystem::path> list(const std::filesystem::path& folder) const = 0;

    // The mount point of the volume holding an (already resolved) path; nullopt on failure.
    virtual std::optional<MountPoint> mount_point(const std::filesystem::path& resolved) const = 0;

    // The volume GUID path of the volume mounted there ("\\?\Volume{...}\", any letter case);
    // nullopt when it has none (network shares and network file systems).
    virtual std::optional<std::string> volume_name(const MountPoint& mount) const = 0;

    // The native path of a folder reached through its volume rather than through the path the
    // user gave: `volume` as returned by volume_name (lower-cased), `mount` where it was found,
    // `relative` the folder's backslash path inside the volume ("." for the volume's top).
    virtual std::filesystem::path through_volume(const std::string& volume, const MountPoint& mount,
                                                 const std::string& relative) const = 0;

    // Opens the folder whose status (read without following links) was `seen`. Throws
    // PlatformError, or ChangedDuringWalk when the path now holds something else.
    virtual std::unique_ptr<OpenFolder> open_folder(const std::filesystem::path& folder, const FileStatus& seen) const = 0;

    // Shows a folder window on the file's folder with the file selected. Returns false when only
    // the folder could be opened, without the file selected. Throws OsError with the system's text.
    virtual bool show_in_folder(const std::filesystem::path& file) const = 0;
};

// The user's preferred interface languages, most preferred first, as lower-case ISO 639 codes
// ("fr", "en"); empty when the system says none.
std::vector<std::string> system_languages();

// The running system's operations (stateless, shared by every thread).
const Platform& system_platform();

}  // namespace ombrelis
