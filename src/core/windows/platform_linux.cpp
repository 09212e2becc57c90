// The platform operations on Linux: mount points from /proc/self/mountinfo, volume identities
// from udev's /dev/disk/by-uuid or the file system id, links as reparse points, and the desktop's
// file manager over D-Bus.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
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
#include <utility>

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

std::int64_t nanoseconds(const struct statx_timestamp& t) { return saturated_nanoseconds(t.tv_sec, t.tv_nsec); }

// The status that statx gave, in the platform's terms.
FileStatus status_of(const struct statx& st) {
    FileStatus status;
    if (S_ISDIR(st.stx_mode)) {
        status.type = FileType::folder;
        status.attributes |= FILE_ATTRIBUTE_DIRECTORY_BIT;
    } else if (S_ISREG(st.stx_mode)) {
        status.type = FileType::regular;
    }
    if (S_ISLNK(st.stx_mode)) status.attributes |= FILE_ATTRIBUTE_REPARSE_POINT_BIT;
    if ((st.stx_mode & 0222) == 0) status.attributes |= FILE_ATTRIBUTE_READONLY_BIT;
    if (status.attributes == 0) status.attributes = FILE_ATTRIBUTE_NORMAL_BIT;
    status.size = static_cast<std::int64_t>(st.stx_size);
    status.modified = nanoseconds(st.stx_mtime);
    status.changed = nanoseconds(st.stx_ctime);
    status.volume_serial = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    status.file_index = static_cast<std::uint64_t>(st.stx_ino);
    // Kernels before 5.8 do not say; the walk then still stops where the device changes.
    status.mount_known = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    status.mount_root = status.mount_known && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return status;
}

// The status of `name` relative to the open folder `at` (AT_FDCWD: the working folder), or of the
// open entry itself when `name` is empty. Returns the errno value on failure.
int read_status(int at, const char* name, bool follow_links, FileStatus& out) {
    struct statx st {};
    int flags = AT_NO_AUTOMOUNT | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW) | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(at, name, flags, STATX_BASIC_STATS, &st) != 0) return errno;
    out = status_of(st);
    return 0;
}

// A descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void changed(const fs::path&) { throw ChangedDuringWalk(msg("modifie_pendant_linventaire")); }

// Checks that an opened entry is the one listed: same device and inode, and a regular file when a
// file is expected.
void check_opened(int fd, const fs::path& path, const FileStatus& seen, FileType expected) {
    FileStatus now;
    if (int error = read_status(fd, "", false, now); error != 0) fail(path, error);
    if (now.type != expected || !same_file(now, seen)) changed(path);
}

// The names of the folder open on `fd`, read from its start with getdents64 straight into one
// buffer per thread: no second descriptor and no directory stream per folder, which the walk
// would otherwise open, check and close once for every folder it lists.
std::vector<fs::path> list_open(int fd, const fs::path& path) {
    if (::lseek(fd, 0, SEEK_SET) < 0) fail(path, errno);
    alignas(alignof(struct dirent64)) static thread_local char buffer[65536];
    std::vector<fs::path> names;
    for (;;) {
        ssize_t read = ::getdents64(fd, buffer, sizeof buffer);
        if (read < 0) {
            if (errno == EINTR) continue;
            fail(path, errno);
        }
        if (read == 0) break;
        for (ssize_t at = 0; at < read;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
    return names;
}

class LinuxFolder final : public OpenFolder {
public:
    LinuxFolder(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

    const fs::path& path() const override { return path_; }

    std::vector<fs::path> list() const override { return list_open(fd_.get(), path_); }

    FileStatus status(const fs::path& name) const override {
        FileStatus out;
        if (int error = read_status(fd_.get(), name.c_str(), false, out); error != 0) fail(path_ / name, error);
        return out;
    }

    std::unique_ptr<OpenFolder> open_folder(const fs::path& name, const FileStatus& seen) const override {
        fs::path path = path_ / name;
        Descriptor fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            // A link or a file where the folder was listed.
            if (errno == ELOOP || errno == ENOTDIR) changed(path);
            fail(path, errno);
        }
        check_opened(fd.get(), path, seen, FileType::folder);
        return std::make_unique<LinuxFolder>(fd.release(), std::move(path));
    }

    std::FILE* open_file(const fs::path& name, const FileStatus& seen) const override {
        fs::path path = path_ / name;
        // Without waiting: a pipe put in the file's place must not hold the walk for good.
        Descriptor fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == ELOOP) changed(path);
            fail(path, errno);
        }
        check_opened(fd.get(), path, seen, FileType::regular);
        int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) fail(path, errno);
        std::FILE* file = ::fdopen(fd.get(), "rb");
        if (!file) fail(path, errno);
        fd.release();
        return file;
    }

private:
    Descriptor fd_;
    fs::path path_;
};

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

// The file system's own UUID as the kernel reports it (Linux 6.5 and later), written as udev
// names it under /dev/disk/by-uuid; none when the kernel or the file system does not say.
std::optional<std::string> kernel_uuid(const fs::path& mount_point) {
    struct FsUuid {
        unsigned char len;
        unsigned char uuid[16];
    };
    constexpr unsigned long GET_FS_UUID = _IOR(0x15, 0, FsUuid);
    Descriptor fd(::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    FsUuid id{};
    id.len = sizeof id.uuid;
    if (fd.get() < 0 || ::ioctl(fd.get(), GET_FS_UUID, &id) != 0 || id.len != sizeof id.uuid) return std::nullopt;
    bool blank = true;
    for (unsigned char byte : id.uuid) blank = blank && byte == 0;
    if (blank) return std::nullopt;
    char text[40];
    const unsigned char* u = id.uuid;
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                  u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return std::string(text);
}

// Whether a file system id is only the number of the device it is mounted from (xfs, vfat and
// others say so), which changes when the drive comes back through another device.
bool id_of_device(unsigned a, unsigned b, unsigned major, unsigned minor) {
    unsigned encoded = (minor & 0xffu) | (major << 8) | ((minor & ~0xffu) << 12);
    return b == 0 && a == encoded;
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
        FileStatus out;
        if (int error = read_status(AT_FDCWD, path.c_str(), follow_links, out); error != 0) fail(path, error);
        return out;
    }

    std::unique_ptr<OpenFolder> open_folder(const fs::path& folder, const FileStatus& seen) const override {
        Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == ELOOP) changed(folder);
            fail(folder, errno);
        }
        check_opened(fd.get(), folder, seen, FileType::folder);
        return std::make_unique<LinuxFolder>(fd.release(), folder);
    }

    std::vector<fs::path> list(const fs::path& folder) const override {
        Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) fail(folder, errno);
        return list_open(fd.get(), folder);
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
        // Without udev, a file system id that only names the device would make a drive plugged
        // back through another device look like another volume: its own UUID is stable. (Ids
        // drawn from the UUID, as ext4's and btrfs's, are kept: catalogued roots rely on them.)
        if (mount && ((a == 0 && b == 0) || id_of_device(a, b, mount->major, mount->minor))) {
            if (auto uuid = kernel_uuid(point.path)) return "\\\\?\\volume{" + *uuid + "}\\";
        }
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

    bool show_in_folder(const fs::path& file) const override {
        // The desktop's file manager selects the file; without one, its folder is opened.
        int error = 0;
        pid_t pid = spawn({"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                           "--object-path", "/org/freedesktop/FileManager1", "--method",
                           "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(file) + "']", ""},
                          error);
        if (pid > 0 && wait_for(pid, std::chrono::seconds(10)) == 0) return true;
        fs::path folder = file.parent_path();
        pid = spawn({"xdg-open", folder.string()}, error);
        if (pid < 0)
            throw OsError(msg("impossible_dafficher_dans_le_gestionnaire_de", {{"path", folder.string()}, {"error", "xdg-open: " + std::string(std::strerror(error))}}));
        int status = wait_for(pid, std::chrono::seconds(3));
        if (status > 0)
            throw OsError(msg("impossible_dafficher_dans_le_gestionnaire_de", {{"path", folder.string()}, {"error", "xdg-open: exit status " + std::to_string(status)}}));
        return false;
    }
};

}  // namespace

std::vector<std::string> system_languages() {
    // The locale of messages as the C library takes it, then (as gettext does, unless that
    // locale is "C") the preference list of LANGUAGE before it.
    auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    std::string locale = variable("LC_ALL");
    if (locale.empty()) locale = variable("LC_MESSAGES");
    if (locale.empty()) locale = variable("LANG");
    std::vector<std::string> codes;
    auto add = [&](std::string_view tag) {
        std::string code = lower(std::string(tag.substr(0, tag.find_first_of("_.@-"))));
        if (!code.empty() && code != "c" && code != "posix") codes.push_back(code);
    };
    if (!locale.empty() && locale != "C" && locale != "POSIX") {
        std::string list = variable("LANGUAGE");
        for (std::size_t start = 0; start < list.size();) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            add(std::string_view(list).substr(start, end - start));
            start = end + 1;
        }
    }
    add(locale);
    return codes;
}

const Platform& system_platform() {
    static const LinuxPlatform platform;
    return platform;
}

}  // namespace ombrelis
