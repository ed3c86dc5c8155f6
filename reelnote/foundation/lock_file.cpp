/*
 * Takes an exclusive flock without waiting and ties it to a move-only object that owns the
 * descriptor. An fd_ of -1 means nothing is held, which makes release harmless to repeat and a
 * moved-from object inert.
 */
#include "reelnote/foundation/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "reelnote/foundation/system_errors.h"

namespace reelnote {

std::optional<InterProcessLock> InterProcessLock::try_acquire(const std::filesystem::path& lock_file) {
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
        // close may change errno, so the reason is kept and put back before the error is built
        // from it.
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) return std::nullopt;
        errno = saved;
        throw_last_os_error("flock", lock_file);
    }
    return InterProcessLock(fd);
}

InterProcessLock::InterProcessLock(InterProcessLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

InterProcessLock& InterProcessLock::operator=(InterProcessLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is let go first; overwriting fd_ would leak its descriptor.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InterProcessLock::~InterProcessLock() {
    release();
}

void InterProcessLock::release() noexcept {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace reelnote
