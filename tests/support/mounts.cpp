/*
 * Makes real mounts for Linux tests and undoes them. Bind mounts, tmpfs and read-only remounts
 * call mount(2) directly, while image files go through spawned truncate, mkfs, losetup and mount
 * programs. Each mount an owner makes is recorded in mounted_, and each loop device
 * image_on_new_device attaches is recorded in loops_. The destructor lazily unmounts them newest
 * first, then detaches the devices. why_not probes the machine once and caches its reason.
 */
#include "support/mounts.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <stdexcept>

// Handed to posix_spawnp so each child runs with this process's environment.
extern char** environ;

namespace ombrelis::testing {

namespace fs = std::filesystem;

namespace {

// Runs a program (found on PATH) with its output discarded; its exit status, or -1.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and error go to /dev/null, so the tools' messages stay out of
    // the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A program missing from PATH fails the spawn and gives -1, which callers treat like any other
    // nonzero status.
    if (error != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child's status is not lost.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program and returns what it wrote on its standard output, without the final newline;
// empty when it failed.
std::string output_of(const std::vector<std::string>& argv) {
    int out[2];
    // With close-on-exec, these pipe ends do not leak into other children. The child still gets
    // the write end, because dup2 clears the flag on the copy.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    // Reading stops at 0, once every write end is closed; when the spawn failed, the loop never
    // starts.
    for (ssize_t n; error == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, std::size_t(n));
    }
    ::close(out[0]);
    if (error != 0) return {};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void check(int rc, const std::string& what) {
    // Reads errno, so it is called right after the failing system call, before anything else can
    // change it.
    if (rc != 0) throw std::runtime_error(what + " failed: " + std::strerror(errno));
}

}  // namespace

std::string Mounts::why_not() {
    static const std::string reason = [] () -> std::string {
        // The cheap checks come first; the real mount is tried only when they all pass.
        if (::geteuid() != 0) return "mounting needs the superuser";
        if (!fs::exists("/dev/loop-control") && !fs::exists("/dev/loop0")) return "no loop device";
        if (run({"mkfs.ext4", "-V"}) != 0) return "mkfs.ext4 is not installed";
        // Try once: a container may forbid mounting even to root.
        fs::path probe = fs::temp_directory_path() / ("ombrelis-mount-probe-" + std::to_string(::getpid()));
        fs::create_directories(probe);
        int rc = ::mount("none", probe.c_str(), "tmpfs", 0, "size=1m");
        // errno is saved at once, because umount2 and fs::remove may overwrite it.
        int error = errno;
        if (rc == 0) ::umount2(probe.c_str(), MNT_DETACH);
        fs::remove(probe);
        if (rc != 0) return std::string("mount refused: ") + std::strerror(error);
        return "";
    }();
    return reason;
}

fs::path Mounts::image_of(const fs::path& folder) {
    // For example, /tmp/t/usb gives /tmp/t/usb.ext4. The image lies beside the folder, not in it,
    // so mounting on the folder does not hide the image.
    return folder.parent_path() / (folder.filename().string() + ".ext4");
}

bool Mounts::can_format(const std::string& type) { return run({"mkfs." + type, "-V"}) == 0; }

void Mounts::format(const fs::path& img, const std::string& type) {
    // xfs refuses file systems below 300 MB, btrfs below about 110 MB; the image stays sparse.
    const std::string size = type == "xfs" ? "300M" : type == "btrfs" ? "200M" : "8M";
    // mkfs.ext4 needs -F to write onto a plain file; mkfs.xfs and mkfs.btrfs spell the same option
    // -f.
    const std::string force = type == "ext4" ? "-F" : "-f";
    fs::create_directories(img.parent_path());
    // truncate first gives the image file its size, then mkfs formats it in place.
    if (run({"truncate", "-s", size, img.string()}) != 0 || run({"mkfs." + type, "-q", force, img.string()}) != 0)
        throw std::runtime_error("cannot make an " + type + " image at " + img.string());
}

void Mounts::subvolume(const fs::path& path) {
    if (run({"btrfs", "subvolume", "create", path.string()}) != 0)
        throw std::runtime_error("cannot make a btrfs subvolume at " + path.string());
}

void Mounts::ext4(const fs::path& folder) {
    fs::path img = image_of(folder);
    format(img, "ext4");
    image(img, folder);
}

void Mounts::image_on_new_device(const fs::path& img, const fs::path& folder) {
    // --find takes a free loop device and --show prints its name. The device is recorded before
    // mounting, so the destructor detaches it even when the mount fails.
    std::string device = output_of({"losetup", "--find", "--show", img.string()});
    if (device.empty()) throw std::runtime_error("cannot attach " + img.string() + " to a loop device");
    loops_.push_back(device);
    fs::create_directories(folder);
    if (run({"mount", device, folder.string()}) != 0) throw std::runtime_error("cannot mount " + device);
    mounted_.push_back(folder);
}

void Mounts::image(const fs::path& img, const fs::path& folder) {
    fs::create_directories(folder);
    // With "-o loop", mount attaches the loop device itself, so nothing is added to loops_.
    if (run({"mount", "-o", "loop", img.string(), folder.string()}) != 0)
        throw std::runtime_error("cannot loop-mount " + img.string());
    mounted_.push_back(folder);
}

void Mounts::bind(const fs::path& source, const fs::path& folder) {
    if (!fs::exists(folder)) fs::create_directories(folder);
    // A bind mount ignores the type and data arguments.
    check(::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), "bind mount");
    mounted_.push_back(folder);
}

void Mounts::tmpfs(const fs::path& folder, const std::string& size) {
    fs::create_directories(folder);
    check(::mount("none", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()), "tmpfs mount");
    mounted_.push_back(folder);
}

void Mounts::remount_read_only(const fs::path& folder) {
    // A remount changes the flags of the mount that already exists there, so nothing new is
    // recorded.
    check(::mount("none", folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), "read-only remount");
}

void Mounts::unmount(const fs::path& folder) {
    check(::umount2(folder.c_str(), 0), "unmount");
    // The search runs from the back, so when a folder is mounted over several times, the newest
    // record is the one removed, matching the topmost mount that umount2 takes off.
    // std::next(it).base() is the forward iterator to that same element.
    auto it = std::find(mounted_.rbegin(), mounted_.rend(), folder);
    if (it != mounted_.rend()) mounted_.erase(std::next(it).base());
}

Mounts::~Mounts() {
    // Innermost first; lazily, so a test that failed half-way never leaves a mount behind.
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    // A lazily unmounted file system lets its device go once it is no longer busy.
    for (const auto& device : loops_) run({"losetup", "--detach", device});
}

}  // namespace ombrelis::testing
