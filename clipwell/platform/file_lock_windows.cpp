#include "clipwell/platform/file_lock.h"

#include "clipwell/platform/windows_support.h"

namespace clipwell::platform {

namespace {

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// One byte far past any content is locked, not the file: a lock on Windows also bars others from reading and
// writing the locked range, and a lock file may carry text (who holds it) that others read.
OVERLAPPED lock_range() {
    OVERLAPPED range{};
    range.OffsetHigh = 0x7FFFFFFF;
    return range;
}

}  // namespace

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& lock_file) {
    // No SECURITY_ATTRIBUTES: the handle is not inheritable, so a child process (the extractor) never holds
    // the lock on after we are gone.
    const HANDLE file = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) windows::throw_error(::GetLastError(), "open", lock_file);
    windows::UniqueHandle owner(file);
    OVERLAPPED range = lock_range();
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::nullopt;
        windows::throw_error(error, "LockFileEx", lock_file);
    }
    return FileLock(reinterpret_cast<std::intptr_t>(owner.release()));
}

void FileLock::release() noexcept {
    if (handle_ == -1) return;
    OVERLAPPED range = lock_range();
    ::UnlockFileEx(as_handle(handle_), 0, 1, 0, &range);
    ::CloseHandle(as_handle(handle_));
    handle_ = -1;
}

}  // namespace clipwell::platform
