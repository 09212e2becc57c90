#include <fcntl.h>
#include <stdio.h>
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
}  // namespace

bool create_exclusive(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        fail(path, errno);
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
