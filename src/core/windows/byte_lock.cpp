// The parts of the byte-range locks that are the same on every system; opening, locking and
// releasing are in the _linux and _win32 files.
#include "core/windows/byte_lock.hpp"

#include <utility>

namespace ombrelis {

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

LockHandle::LockHandle(LockHandle&& other) noexcept : file_(std::move(other.file_)), handle_(other.handle_) {
    other.handle_ = invalid_handle;
}

LockHandle& LockHandle::operator=(LockHandle&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::move(other.file_);
        handle_ = other.handle_;
        other.handle_ = invalid_handle;
    }
    return *this;
}

LockHandle::~LockHandle() { close(); }

}  // namespace ombrelis
