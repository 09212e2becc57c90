#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/failures.hpp"
#include "core/windows/byte_lock.hpp"

namespace ombrelis {

std::optional<ByteLock> ByteLock::try_lock(const std::filesystem::path& file, std::uint64_t offset,
                                           std::uint64_t length) {
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OsError(file.string() + ": " + std::strerror(errno));
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    // A write lock needs a descriptor open for writing: on a read-only file fcntl answers EBADF,
    // which is reported below as the system's failure.
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) return std::nullopt;
        throw OsError(file.string() + ": " + std::strerror(err));
    }
    return ByteLock(fd, offset, length);
}

ByteLock::ByteLock(ByteLock&& other) noexcept
    : handle_(other.handle_), offset_(other.offset_), length_(other.length_) {
    other.handle_ = invalid_handle;
}

ByteLock& ByteLock::operator=(ByteLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        offset_ = other.offset_;
        length_ = other.length_;
        other.handle_ = invalid_handle;
    }
    return *this;
}

ByteLock::~ByteLock() { release(); }

void ByteLock::release() noexcept {
    if (handle_ == invalid_handle) return;
    int fd = static_cast<int>(handle_);
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset_);
    fl.l_len = static_cast<off_t>(length_);
    ::fcntl(fd, F_OFD_SETLK, &fl);
    ::close(fd);
    handle_ = invalid_handle;
}

}  // namespace ombrelis
