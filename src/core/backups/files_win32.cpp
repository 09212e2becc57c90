#include <windows.h>

#include <system_error>

#include "core/backups/files.hpp"
#include "core/failures.hpp"

namespace ombrelis::backup_files {

namespace {
[[noreturn]] void fail(const std::filesystem::path& path, DWORD error) {
    auto text = path.u8string();
    throw OsError(std::string(text.begin(), text.end()) + ": " + std::system_category().message(int(error)));
}
}  // namespace

bool create_exclusive(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
        fail(path, error);
    }
    CloseHandle(h);
    return true;
}

void move_into_place(const std::filesystem::path& from, const std::filesystem::path& to, bool overwrite) {
    DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) fail(to, GetLastError());
}

}  // namespace ombrelis::backup_files
