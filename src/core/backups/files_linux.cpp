#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/backups/files.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"

namespace ombrelis::backup_files {

namespace {
[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw OsError(path_utf8(path) + ": " + std::strerror(error));
}

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};
}  // namespace

std::optional<std::string> read_regular_start(const std::filesystem::path& path, std::size_t size) {
    // Opening a pipe for reading without O_NONBLOCK waits for a writer; opening a device may
    // already act on it, so its type is looked at first, then again on the handle.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) fail(path, errno);
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    Descriptor file{fd};
    if (::fstat(fd, &status) != 0) fail(path, errno);
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, errno);
        if (n == 0) break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

bool create_exclusive(const std::filesystem::path& path, const std::filesystem::path& shown) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        fail(shown, errno);
    }
    ::close(fd);
    return true;
}

void move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite) {
    if (overwrite) {
        if (::rename(from.c_str(), to.c_str()) != 0) fail(to, errno);
        return;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link also refuses an existing name.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        error = errno;
    }
    fail(to, error);
}

}  // namespace ombrelis::backup_files
