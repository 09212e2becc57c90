#pragma once
// Real mounts for tests of the Linux platform layer: loop-mounted ext4 images, bind mounts and
// tmpfs. Only the superuser can make them; where they cannot be made, `why_not` says why, and the
// test skips with that reason. Every mount made is undone when its owner goes.
#include <filesystem>
#include <string>
#include <vector>

namespace ombrelis::testing {

class Mounts {
public:
    Mounts() = default;
    ~Mounts();
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;

    // Why this machine cannot mount for a test (not root, no loop device, no mkfs.ext4), or
    // empty when it can.
    static std::string why_not();

    // A fresh ext4 file system of a few megabytes, in an image file beside the folder, mounted on
    // the folder (created when missing). Throws std::runtime_error when it fails.
    void ext4(const std::filesystem::path& folder);
    // Mounts an existing image again (a stick plugged back in).
    void image(const std::filesystem::path& image, const std::filesystem::path& folder);
    // Whether mkfs can make file systems of that type here.
    static bool can_format(const std::string& type);
    // A fresh file system of that type ("ext4", "xfs", "btrfs") in an image file, not mounted.
    // Throws when it fails.
    static void format(const std::filesystem::path& image, const std::string& type);
    // A btrfs subvolume at the path, inside a mounted btrfs file system. Throws when it fails.
    static void subvolume(const std::filesystem::path& path);
    // Mounts an image through a loop device of its own, kept until the owner goes: the same image
    // mounted again this way comes through another device, as a drive plugged into another port.
    void image_on_new_device(const std::filesystem::path& image, const std::filesystem::path& folder);
    // `source` shown again at `folder` (the same file system, another mount).
    void bind(const std::filesystem::path& source, const std::filesystem::path& folder);
    void tmpfs(const std::filesystem::path& folder, const std::string& size = "4m");
    // Makes the file system mounted at the folder read-only.
    void remount_read_only(const std::filesystem::path& folder);
    // Unmounts what is mounted at the folder (the last mount there).
    void unmount(const std::filesystem::path& folder);

    // The image file that ext4() made for a folder.
    static std::filesystem::path image_of(const std::filesystem::path& folder);

private:
    std::vector<std::filesystem::path> mounted_;
    std::vector<std::string> loops_;
};

}  // namespace ombrelis::testing
