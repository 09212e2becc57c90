#pragma once
// Scripted volumes over a temporary folder, standing in for the system's platform operations.
//
// Each volume's files live in a real folder (`contents`), where tests build trees, links and
// unreadable folders with the ordinary file calls. Volumes are mounted at mount points, paths
// under `base`/"mounts" that exist only in the script: drive("E") is such a path for the drive
// E:, and a mount folder is any path below a mounted drive. A path under no mount point does not
// exist (like a drive letter that is not mounted). Mount points can be unplugged, given to
// another volume, or made to answer an error number; so can any path, mounted or in `contents`.
//
// Reads through a volume (`through_volume`, the folders a scan reads) are the real `contents`
// folders, so walks over them use the real file system, with the script's failures and mounts on
// top. Thread-safe.
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/platform.hpp"

namespace ombrelis::testing {

// What a card reader without its card answers: ENOMEDIUM on Linux; where the C library has no
// such number (Windows), ENXIO, which falls in the same class.
#ifdef ENOMEDIUM
inline constexpr int NO_MEDIUM = ENOMEDIUM;
#else
inline constexpr int NO_MEDIUM = ENXIO;
#endif

class FakeVolumes final : public Platform {
public:
    explicit FakeVolumes(std::filesystem::path base);

    // A new, empty volume; returns its volume GUID path in lower case. A network volume (a
    // share) has none to give: locating a folder on it fails.
    std::string add_volume(bool network = false);
    // The real folder holding the volume's files.
    std::filesystem::path contents(const std::string& volume) const;
    // The mount point of a drive letter ("E" gives the path standing for "E:\").
    std::filesystem::path drive(std::string_view letter) const;

    // Mounts the volume at the point, replacing whatever was mounted there.
    void mount(const std::filesystem::path& point, const std::string& volume);
    // Unplugs whatever is mounted at the point.
    void unmount(const std::filesystem::path& point);
    // Every operation on the path or below it fails with this errno (0: answers normally again).
    // The path is a mounted path (a card reader without its card: its drive and ENOMEDIUM) or
    // a path in `contents`.
    void answer(const std::filesystem::path& path, int error);
    // Only listing this folder fails with the errno (0: lists again); its status reads fine,
    // like a folder whose permissions refuse reading.
    void refuse_listing(const std::filesystem::path& folder, int error);

    // The files shown with show_in_folder, in order; fails with `error` when set.
    std::vector<std::filesystem::path> shown() const;
    void answer_show(int error);
    // show_in_folder opens only the folder, as a desktop without a file manager service does.
    void show_folder_only(bool only);

    std::filesystem::path resolve(const std::filesystem::path& path) const override;
    FileStatus status(const std::filesystem::path& path, bool follow_links) const override;
    std::vector<std::filesystem::path> list(const std::filesystem::path& folder) const override;
    std::optional<MountPoint> mount_point(const std::filesystem::path& resolved) const override;
    std::optional<std::string> volume_name(const MountPoint& mount) const override;
    std::filesystem::path through_volume(const std::string& volume, const MountPoint& mount,
                                         const std::string& relative) const override;
    bool show_in_folder(const std::filesystem::path& file) const override;
    std::unique_ptr<OpenFolder> open_folder(const std::filesystem::path& folder, const FileStatus& seen) const override;

private:
    class Folder;
    struct Volume {
        std::string name;  // as the system spells it (upper-case hex)
        std::filesystem::path contents;
        bool network = false;
        std::uint64_t serial = 0;
    };
    struct Real {
        std::filesystem::path path;
        const Volume* volume = nullptr;
    };
    const Volume& volume_of(const std::string& volume) const;
    // The mount point holding a path, or null.
    const std::filesystem::path* holding(const std::filesystem::path& path) const;
    // Where a path (mounted or in `contents`) is on disk; throws its scripted failure.
    Real real(const std::filesystem::path& path) const;
    // A real status as the script shows it: the volume's serial, and a folder where another
    // volume is mounted (through any mount point of its own volume) marked as a mount root.
    FileStatus scripted(FileStatus status, const Real& where) const;

    std::filesystem::path base_;
    mutable std::mutex mutex_;
    std::vector<Volume> volumes_;
    std::map<std::filesystem::path, std::size_t> mounts_;  // point -> index in volumes_
    std::map<std::filesystem::path, int> errors_;
    std::map<std::filesystem::path, int> listing_errors_;
    mutable std::vector<std::filesystem::path> shown_;
    int show_error_ = 0;
    bool folder_only_ = false;
};

}  // namespace ombrelis::testing
