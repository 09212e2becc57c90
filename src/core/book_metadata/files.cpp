#include "core/book_metadata/files.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "core/failures.hpp"

namespace ombrelis::book_files {

std::string path_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {
[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw OsError(path_text(path) + ": " + std::strerror(error));
}
}  // namespace

File open(const std::filesystem::path& path, const BookOpener& opener) {
    if (opener) return File(opener());
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) fail(path, errno);
    File owned(file);
    // A folder opens for reading on some systems; reading it is what fails, and that is the system's.
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0) fail(path, errno);
    if (S_ISDIR(status.st_mode)) fail(path, EISDIR);
    return owned;
#else
    // The caller proved the path a moment ago: what took its place since is not followed (a link)
    // and not waited for (a pipe, which would hold the reading for good).
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        int error = errno;
        ::close(fd);
        fail(path, error);
    }
    File owned(file);
    struct stat status;
    if (fstat(fd, &status) != 0) fail(path, errno);
    if (S_ISDIR(status.st_mode)) fail(path, EISDIR);
    if (!S_ISREG(status.st_mode)) throw OsError(path_text(path) + ": not a regular file");
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(path, errno);
    return owned;
#endif
}

std::uint64_t size_of(std::FILE* file, const std::filesystem::path& path) {
#ifdef _WIN32
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0) fail(path, errno);
#else
    struct stat status;
    if (fstat(fileno(file), &status) != 0) fail(path, errno);
#endif
    if (status.st_size < 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::string read_at_most(std::FILE* file, std::uint64_t limit, const std::filesystem::path& path) {
    std::string bytes;
    // A file that can tell its length is read in one piece into one allocation (one byte more, to
    // see its end); others, and whatever a file grew by, in pieces of 64 KiB.
    std::uint64_t piece = 65536;
    const long at = std::ftell(file);
    if (const std::uint64_t size = size_of(file, path); at >= 0 && size > std::uint64_t(at))
        piece = size - std::uint64_t(at) + 1;
    while (bytes.size() < limit) {
        const std::size_t from = bytes.size();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - from));
        bytes.resize(from + want);
        errno = 0;
        auto got = std::fread(bytes.data() + from, 1, want, file);
        bytes.resize(from + got);
        if (got < want) {
            if (std::ferror(file)) fail(path, errno ? errno : EIO);
            break;
        }
        piece = 65536;
    }
    return bytes;
}

MetadataError memory_exceeded() {
    return MetadataError("reading the file needs more than " + std::to_string(READING_MEMORY_LIMIT >> 20) +
                         " MiB of memory");
}

}  // namespace ombrelis::book_files
