/*
 * Takes the lock with a non-blocking flock on a freshly opened descriptor, which the FileLock then
 * owns until release() unlocks and closes it.
 */
#include "clipwell/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "clipwell/platform/os_error.h"

namespace clipwell::platform {

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& lock_file) {
    // Close-on-exec: a child process (the extractor) must not inherit the lock and outlive us holding it.
    int fd;
    do {
        fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_last_os_error("open", lock_file);
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // close may overwrite errno, which still has to tell a lock held elsewhere from a real
        // failure.
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) return std::nullopt;
        errno = saved;
        throw_last_os_error("flock", lock_file);
    }
    return FileLock(fd);
}

void FileLock::release() noexcept {
    // A released or moved-from lock holds -1, so a repeated call cannot close a descriptor number
    // since reused.
    if (handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    handle_ = -1;
}

}  // namespace clipwell::platform
