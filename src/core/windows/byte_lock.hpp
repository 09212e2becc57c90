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

}  // namespace ombrelis
