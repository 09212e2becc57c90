/*
 * Implements the byte-range locks on Windows with LockFileEx and UnlockFileEx, failing at once
 * instead of waiting. The file is opened for reading and appending with read, write and delete
 * sharing, so other handles can open it too, and OPEN_ALWAYS creates it when it is absent.
 * ByteLock::try_lock opens one handle per range, and release unlocks and closes it. LockHandle
 * keeps one handle on which ranges are locked and unlocked, and at builds the OVERLAPPED that
 * carries each offset. A lock violation comes back as no lock or false; other failures throw
 * OsError with the system's message.
 */
#include <windows.h>

#include <string>

#include "core/failures.hpp"
#include "core/windows/byte_lock.hpp"
#include "core/windows/win32_support.hpp"

namespace ombrelis {

namespace {
using win32::path_text;
using win32::system_text;

// A lock file that cannot be opened for writing is said in words.
[[noreturn]] void unusable(const std::filesystem::path& file, DWORD code) {
    throw OsError(msg("impossible_dutiliser_le_fichier_de_verrou", {{"path", path_text(file)}, {"error", system_text(code)}}));
}

}  // namespace

std::optional<ByteLock> ByteLock::try_lock(const std::filesystem::path& file, std::uint64_t offset,
                                           std::uint64_t length) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) unusable(file, GetLastError());
    OVERLAPPED ov{};
    // Offsets and lengths go to the API as two 32-bit halves: for offset 0x100000002, Offset is 2
    // and OffsetHigh is 1.
    ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // LOCKFILE_FAIL_IMMEDIATELY turns a held range into an error return instead of a wait. The 0
    // is the reserved argument.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length & 0xffffffffu),
                    static_cast<DWORD>(length >> 32), &ov)) {
        DWORD err = GetLastError();
        // GetLastError has already been read, so closing the handle cannot change err. No ByteLock
        // will own this handle.
        CloseHandle(h);
        // Both codes are taken as another handle holding some byte of the range, which gives
        // nullopt.
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::nullopt;
        throw OsError(path_text(file) + ": " + system_text(err));
    }
    // The HANDLE travels as an integer. It cannot be INVALID_HANDLE_VALUE here, which as an
    // integer would equal invalid_handle (-1).
    return ByteLock(reinterpret_cast<std::intptr_t>(h), offset, length);
}

void ByteLock::release() noexcept {
    if (handle_ == invalid_handle) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset_ & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
    // The unlock names the same offset and length as the lock, kept in the fields. Closing the
    // handle next drops the lock whatever UnlockFileEx returns.
    UnlockFileEx(h, 0, static_cast<DWORD>(length_ & 0xffffffffu), static_cast<DWORD>(length_ >> 32), &ov);
    CloseHandle(h);
    handle_ = invalid_handle;
}

namespace {
// Builds the OVERLAPPED that gives LockFileEx and UnlockFileEx the start of a range; everything
// but the offset halves is zero.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}
}  // namespace

LockHandle::LockHandle(const std::filesystem::path& file) : file_(file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) unusable(file, GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

bool LockHandle::try_lock(std::uint64_t offset, std::uint64_t length) {
    // A closed handle reports ERROR_INVALID_HANDLE with the system's text instead of calling the
    // API.
    if (!is_open()) throw OsError(path_text(file_) + ": " + system_text(ERROR_INVALID_HANDLE));
    OVERLAPPED ov = at(offset);
    if (LockFileEx(reinterpret_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   static_cast<DWORD>(length & 0xffffffffu), static_cast<DWORD>(length >> 32), &ov))
        return true;
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
    throw OsError(path_text(file_) + ": " + system_text(err));
}

void LockHandle::unlock(std::uint64_t offset, std::uint64_t length) {
    if (!is_open()) throw OsError(path_text(file_) + ": " + system_text(ERROR_INVALID_HANDLE));
    OVERLAPPED ov = at(offset);
    if (!UnlockFileEx(reinterpret_cast<HANDLE>(handle_), 0, static_cast<DWORD>(length & 0xffffffffu),
                      static_cast<DWORD>(length >> 32), &ov))
        throw OsError(path_text(file_) + ": " + system_text(GetLastError()));
}

void LockHandle::close() noexcept {
    if (handle_ == invalid_handle) return;
    // Closing drops every range still locked through this handle.
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = invalid_handle;
}

}  // namespace ombrelis
