// Reading one file for the duplicate check on Linux: open without following a last link or waiting
// on a pipe, status of the open descriptor, full sequential reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/duplicates/duplicates.hpp"
#include "core/text.hpp"

namespace ombrelis {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw PlatformError(path_utf8(path) + ": " + std::strerror(error), error, errno_class(error));
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

OpenFile::OpenFile(const std::filesystem::path& path) : path_(path) {
    // A pipe put in a file's place must not hold the check in open() until a writer comes (a
    // cancel could not reach it): open without waiting, then read normally; the caller's status
    // check turns anything but a regular file into a change.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail(path, errno);
    handle_ = fd;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        fail(path, error);
    }
    // The whole file is read once from start to end: let the system read ahead generously.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

OpenFile::~OpenFile() { ::close(int(handle_)); }

FileStatus OpenFile::status() const {
    struct stat st;
    if (::fstat(int(handle_), &st) != 0) fail(path_, errno);
    FileStatus status;
    status.type = S_ISREG(st.st_mode) ? FileType::regular : S_ISDIR(st.st_mode) ? FileType::folder : FileType::other;
    status.size = st.st_size;
    status.modified = nanoseconds(st.st_mtim);
    status.changed = nanoseconds(st.st_ctim);
    status.volume_serial = std::uint64_t(st.st_dev);
    status.file_index = std::uint64_t(st.st_ino);
    return status;
}

std::size_t OpenFile::read(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(int(handle_), buffer + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path_, errno);
        }
        if (got == 0) break;
        done += std::size_t(got);
    }
    return done;
}

}  // namespace ombrelis
