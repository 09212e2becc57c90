/*
 * Implements the byte-range locks on Linux with open-file-description locks (F_OFD_SETLK), which
 * belong to the open descriptor rather than the process, so two descriptors in one process
 * conflict. ByteLock::try_lock opens a descriptor of its own for each range, and release unlocks
 * it and then closes it. LockHandle keeps one descriptor and sets or clears ranges on it through
 * set_lock. Both open the file read-write in append mode and create it with mode 0644. EAGAIN or
 * EACCES from fcntl means a held range, not an error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/failures.hpp"
#include "core/windows/byte_lock.hpp"

namespace ombrelis {

namespace {
// Throws the catalogued message for a lock file that cannot be opened, filled with the path and
// the strerror text of the open failure.
[[noreturn]] void unusable(const std::filesystem::path& file, int error) {
    throw OsError(msg("impossible_dutiliser_le_fichier_de_verrou", {{"path", file.string()}, {"error", std::string(std::strerror(error))}}));
}
}  // namespace

std::optional<ByteLock> ByteLock::try_lock(const std::filesystem::path& file, std::uint64_t offset,
                                           std::uint64_t length) {
    // A lock to write needs a file open for writing: one that cannot be is said in words.
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) unusable(file, errno);
    // The zeroed flock leaves l_pid at 0, which OFD locks require. A length of 0 would reach to
    // the end of the file, so the given length is always passed on.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        // errno is saved first because close may overwrite it.
        int err = errno;
        ::close(fd);
        // Either code means another descriptor holds some byte of the range: the descriptor is
        // closed and no lock is returned.
        if (err == EAGAIN || err == EACCES) return std::nullopt;
        throw OsError(file.string() + ": " + std::strerror(err));
    }
    return ByteLock(fd, offset, length);
}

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
    // Marking the handle invalid turns a second release, and the destructor after it, into a
    // no-op.
    handle_ = invalid_handle;
}

namespace {
bool set_lock(int fd, short type, std::uint64_t offset, std::uint64_t length, int& err) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    err = errno;
    return false;
}
}  // namespace

LockHandle::LockHandle(const std::filesystem::path& file) : file_(file) {
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) unusable(file, errno);
    handle_ = fd;
}

bool LockHandle::try_lock(std::uint64_t offset, std::uint64_t length) {
    // A closed handle is reported as EBADF through OsError instead of passing a stale number to
    // fcntl.
    if (!is_open()) throw OsError(file_.string() + ": " + std::strerror(EBADF));
    int err = 0;
    if (set_lock(static_cast<int>(handle_), F_WRLCK, offset, length, err)) return true;
    if (err == EAGAIN || err == EACCES) return false;
    throw OsError(file_.string() + ": " + std::strerror(err));
}

void LockHandle::unlock(std::uint64_t offset, std::uint64_t length) {
    if (!is_open()) throw OsError(file_.string() + ": " + std::strerror(EBADF));
    int err = 0;
    // Any fcntl failure here throws; clearing a range has no busy case to tolerate.
    if (!set_lock(static_cast<int>(handle_), F_UNLCK, offset, length, err))
        throw OsError(file_.string() + ": " + std::strerror(err));
}

// Closing the descriptor drops every range locked through it at once, so no unlock calls are
// needed first.
void LockHandle::close() noexcept {
    if (handle_ == invalid_handle) return;
    ::close(static_cast<int>(handle_));
    handle_ = invalid_handle;
}

}  // namespace ombrelis
