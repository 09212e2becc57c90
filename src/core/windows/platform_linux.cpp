// The platform operations on Linux: mount points from /proc/self/mountinfo, volume identities
// from udev's /dev/disk/by-uuid or the file system id, links as reparse points, and the desktop's
// file manager over D-Bus.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/windows/mountinfo.hpp"
#include "core/windows/platform.hpp"
#include "core/windows/volumes.hpp"

extern char** environ;

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, int code) {
    throw PlatformError(path.string() + ": " + std::strerror(code), code, errno_class(code));
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::vector<MountEntry> read_mounts() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_mountinfo(text.str());
}

// Lower-case hexadecimal, as a GUID is written.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The UUID that udev publishes for the block device, if any.
std::optional<std::string> udev_uuid(unsigned major, unsigned minor) {
    std::error_code ec;
    fs::directory_iterator it("/dev/disk/by-uuid", ec);
    if (ec) return std::nullopt;
    for (const auto& entry : it) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::major(st.st_rdev) == major &&
            ::minor(st.st_rdev) == minor)
            return lower(entry.path().filename().string());
    }
    return std::nullopt;
}

// Percent-encodes a path into a file:// URI; only unreserved characters and '/' stay as they
// are, so the URI is safe inside the argument texts below.
std::string file_uri(const fs::path& path) {
    static const char* HEX = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path.string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

// Starts a program (looked up on PATH) with a fixed argument list, its output discarded.
pid_t spawn(const std::vector<std::string>& argv, int& error) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// The program's exit status, or -1 when it was still running after `patience` (it is then
// reaped in the background, as a file manager started by xdg-open may live on).
int wait_for(pid_t pid, std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return 127;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            }).detach();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class LinuxPlatform final : public Platform {
public:
    fs::path resolve(const fs::path& path) const override {
        char buffer[PATH_MAX];
        if (!::realpath(path.c_str(), buffer)) fail(path, errno);
        return fs::path(buffer);
    }

    FileStatus status(const fs::path& path, bool follow_links) const override {
        struct stat st {};
        if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) fail(path, errno);
        FileStatus status;
        if (S_ISDIR(st.st_mode)) {
            status.type = FileType::folder;
            status.attributes |= FILE_ATTRIBUTE_DIRECTORY_BIT;
        } else if (S_ISREG(st.st_mode)) {
            status.type = FileType::regular;
        }
        if (S_ISLNK(st.st_mode)) status.attributes |= FILE_ATTRIBUTE_REPARSE_POINT_BIT;
        if ((st.st_mode & 0222) == 0) status.attributes |= FILE_ATTRIBUTE_READONLY_BIT;
        if (status.attributes == 0) status.attributes = FILE_ATTRIBUTE_NORMAL_BIT;
        status.size = static_cast<std::int64_t>(st.st_size);
        status.modified = nanoseconds(st.st_mtim);
        status.changed = nanoseconds(st.st_ctim);
        status.volume_serial = static_cast<std::uint64_t>(st.st_dev);
        status.file_index = static_cast<std::uint64_t>(st.st_ino);
        return status;
    }

    std::vector<fs::path> list(const fs::path& folder) const override {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) fail(folder, errno);
        std::vector<fs::path> names;
        for (;;) {
            errno = 0;
            struct dirent* entry = ::readdir(dir);
            if (!entry) break;
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        int error = errno;
        ::closedir(dir);
        if (error != 0) fail(folder, error);
        return names;
    }

    std::optional<MountPoint> mount_point(const fs::path& resolved) const override {
        std::vector<MountEntry> mounts = read_mounts();
        const MountEntry* mount = mount_holding(mounts, resolved.string());
        // Inside a chroot the file system holding the new root is not listed: the root itself
        // then stands for it.
        if (!mount) return resolved.is_absolute() ? std::optional(MountPoint{fs::path("/"), std::string()}) : std::nullopt;
        std::vector<std::string> inner;
        for (const auto& part : fs::path(mount->root).relative_path())
            if (!part.empty()) inner.push_back(part.string());
        return MountPoint{fs::path(mount->mount_point), join_stored(inner)};
    }

    std::optional<std::string> volume_name(const MountPoint& point) const override {
        std::vector<MountEntry> mounts = read_mounts();
        const MountEntry* mount = nullptr;
        for (const auto& entry : mounts)
            if (entry.mount_point == point.path.string()) mount = &entry;
        if (mount && is_network_file_system(*mount)) return std::nullopt;
        if (!mount && point.path != fs::path("/")) return std::nullopt;
        if (mount) {
            if (auto uuid = udev_uuid(mount->major, mount->minor)) return "\\\\?\\volume{" + *uuid + "}\\";
        }
        struct statfs info {};
        if (::statfs(point.path.c_str(), &info) != 0) return std::nullopt;
        unsigned a = static_cast<unsigned>(info.f_fsid.__val[0]);
        unsigned b = static_cast<unsigned>(info.f_fsid.__val[1]);
        char id[64];
        if (a != 0 || b != 0)
            std::snprintf(id, sizeof id, "fsid-%08x-%08x", a, b);
        else if (mount)
            std::snprintf(id, sizeof id, "dev-%u-%u", mount->major, mount->minor);
        else
            return std::nullopt;
        return "\\\\?\\volume{" + std::string(id) + "}\\";
    }

    fs::path through_volume(const std::string&, const MountPoint& mount, const std::string& relative) const override {
        // The volume is reached at its mount point; a bind mount shows only `inner` and below.
        std::vector<std::string> parts = stored_components(relative);
        std::vector<std::string> inner = stored_components(mount.inner);
        std::size_t skip = 0;
        if (parts.size() >= inner.size() && std::equal(inner.begin(), inner.end(), parts.begin())) skip = inner.size();
        fs::path path = mount.path;
        for (std::size_t i = skip; i < parts.size(); ++i) path /= parts[i];
        return path;
    }

    void show_in_folder(const fs::path& file) const override {
        // The desktop's file manager selects the file; without one, its folder is opened.
        int error = 0;
        pid_t pid = spawn({"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                           "--object-path", "/org/freedesktop/FileManager1", "--method",
                           "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(file) + "']", ""},
                          error);
        if (pid > 0 && wait_for(pid, std::chrono::seconds(10)) == 0) return;
        fs::path folder = file.parent_path();
        pid = spawn({"xdg-open", folder.string()}, error);
        if (pid < 0) throw OsError("xdg-open: " + std::string(std::strerror(error)));
        int status = wait_for(pid, std::chrono::seconds(3));
        if (status > 0) throw OsError("xdg-open " + folder.string() + ": exit status " + std::to_string(status));
    }
};

}  // namespace

const Platform& system_platform() {
    static const LinuxPlatform platform;
    return platform;
}

}  // namespace ombrelis
