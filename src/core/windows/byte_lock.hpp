#pragma once
// Byte-range locks that are never waited for. A lock belongs to its own handle: a second
// ByteLock on the same range conflicts even in the same process and thread, and releasing one
// never releases another's (open-file-description locks on Linux, LockFileEx on Windows).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace ombrelis {

class ByteLock {
public:
    // Opens (creating it empty if absent, never writing it) the file and locks
    // [offset, offset + length) exclusively. Returns nullopt when another handle holds any
    // byte of it; throws OsError (with the system's text) when the file cannot be opened.
    static std::optional<ByteLock> try_lock(const std::filesystem::path& file, std::uint64_t offset,
                                            std::uint64_t length = 1);
    ByteLock(ByteLock&& other) noexcept;
    ByteLock& operator=(ByteLock&& other) noexcept;
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;
    ~ByteLock();

    // Unlocks and closes the handle now; idempotent.
    void release() noexcept;
    bool held() const { return handle_ != invalid_handle; }
    std::uint64_t offset() const { return offset_; }

private:
    static constexpr std::intptr_t invalid_handle = -1;
    ByteLock(std::intptr_t handle, std::uint64_t offset, std::uint64_t length)
        : handle_(handle), offset_(offset), length_(length) {}
    std::intptr_t handle_ = invalid_handle;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
};

// One open handle on a lock file, on which several byte ranges may be locked and unlocked.
// Ranges locked through this handle conflict with every other handle (this process's included)
// and are all dropped when the handle is closed or the process ends. Used by one thread at a time.
class LockHandle {
public:
    // Opens the file for reading and appending, creating it empty when absent; never writes it.
    // Throws OsError with the system's text.
    explicit LockHandle(const std::filesystem::path& file);
    LockHandle(LockHandle&& other) noexcept;
    LockHandle& operator=(LockHandle&& other) noexcept;
    LockHandle(const LockHandle&) = delete;
    LockHandle& operator=(const LockHandle&) = delete;
    ~LockHandle();

    // Locks [offset, offset + length) exclusively without waiting: false when another handle
    // holds any byte of it. The range must not overlap one this handle already holds.
    bool try_lock(std::uint64_t offset, std::uint64_t length);
    // Releases a range exactly as it was locked.
    void unlock(std::uint64_t offset, std::uint64_t length);
    // Closes the handle, dropping its locks; idempotent.
    void close() noexcept;
    bool is_open() const { return handle_ != invalid_handle; }

private:
    static constexpr std::intptr_t invalid_handle = -1;
    std::filesystem::path file_;
    std::intptr_t handle_ = invalid_handle;
};

}  // namespace ombrelis
