#pragma once

#include <filesystem>
#include <optional>

// An exclusive inter-process lock on a lock file, taken without waiting. The kernel drops it when the
// holding process ends in any way (SIGKILL included), so a crashed run never blocks the next one. The lock
// file itself stays: removing it would let a third process lock a file nobody else can see any more.
namespace reelnote {

class InterProcessLock {
  public:
    // The lock, or absent when another holder has it. Other failures raise the file system's error.
    static std::optional<InterProcessLock> try_acquire(const std::filesystem::path& lock_file);

    InterProcessLock(InterProcessLock&& other) noexcept;
    InterProcessLock& operator=(InterProcessLock&& other) noexcept;
    InterProcessLock(const InterProcessLock&) = delete;
    InterProcessLock& operator=(const InterProcessLock&) = delete;
    ~InterProcessLock();

    void release() noexcept;

  private:
    explicit InterProcessLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace reelnote
