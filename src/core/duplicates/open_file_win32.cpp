// Reading one file for the duplicate check on Windows: a handle that shares reading, writing and
// deletion (the check never blocks another program), opened on a reparse point rather than
// through it, its by-handle information, full sequential reads.
#include <windows.h>

#include "core/duplicates/duplicates.hpp"
#include "core/windows/win32_support.hpp"

namespace ombrelis {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, DWORD error) {
    throw PlatformError(win32::path_text(path) + ": " + win32::numbered_text(error), long(error),
                        windows_error_class(error));
}

// The same times as the walk's statuses, so that the check compares like with like.
using win32::nanoseconds;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

OpenFile::OpenFile(const std::filesystem::path& path) : path_(path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail(path, GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

OpenFile::~OpenFile() { CloseHandle(handle_of(handle_)); }

FileStatus OpenFile::status() const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(handle_), &info)) fail(path_, GetLastError());
    FileStatus status;
    status.attributes = info.dwFileAttributes;
    status.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::folder : FileType::regular;
    status.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status.modified = nanoseconds(info.ftLastWriteTime);
    status.changed = nanoseconds(info.ftCreationTime);
    status.volume_serial = info.dwVolumeSerialNumber;
    status.file_index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return status;
}

std::size_t OpenFile::read(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        DWORD want = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        if (!ReadFile(handle_of(handle_), buffer + done, want, &got, nullptr)) fail(path_, GetLastError());
        if (got == 0) break;
        done += got;
    }
    return done;
}

}  // namespace ombrelis
