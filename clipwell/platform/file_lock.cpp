#include "clipwell/platform/file_lock.h"

// Ownership of the lock moves like a handle; taking and dropping it is each system's own.
namespace clipwell::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

}  // namespace clipwell::platform
