/*
 * Windows versions of the file operations that backups need: reading the start of a file only when
 * it is a regular disk file, creating a file only under a free name, and moving a file onto its
 * destination. Every refusal other than a taken name goes through fail, which throws an OsError
 * pairing the path with the system's text for the error code.
 */
#include <windows.h>

#include "core/backups/files.hpp"
#include "core/failures.hpp"
#include "core/windows/win32_support.hpp"

namespace ombrelis::backup_files {

namespace {
[[noreturn]] void fail(const std::filesystem::path& path, DWORD error) {
    throw OsError(win32::path_text(path) + ": " + win32::system_text(error));
}
}  // namespace

std::optional<std::string> read_regular_start(const std::filesystem::path& path, std::size_t size) {
    // A named pipe or a device answers the open at once; its type is checked on the handle
    // before anything is read from it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail(path, GetLastError());
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    BY_HANDLE_FILE_INFORMATION info{};
    // A pipe, console or character device returns none before any byte is read from it.
    if (GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
    if (!GetFileInformationByHandle(h, &info)) fail(path, GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!ReadFile(h, bytes.data() + got, DWORD(size - got), &n, nullptr)) fail(path, GetLastError());
        // A short read loops; zero bytes means end of file, so a 10-byte file asked for 20 yields
        // 10.
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

bool create_exclusive(const std::filesystem::path& path, const std::filesystem::path& shown) {
    // CREATE_NEW fails when the name exists, reported as either of the two codes checked below.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
        fail(shown, error);
    }
    CloseHandle(h);
    return true;
}

void move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite) {
    // Write-through returns only once the move is on disk; without REPLACE_EXISTING an existing
    // destination fails.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) fail(to, GetLastError());
}

}  // namespace ombrelis::backup_files
