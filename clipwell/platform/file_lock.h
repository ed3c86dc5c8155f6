#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// An exclusive inter-process lock on a lock file, taken without waiting (flock / LockFileEx). The system
// drops it when the holding process ends in any way (a kill included), so a crashed run never blocks the next
// one. The lock file itself stays: removing it would let a third process lock a file nobody else can see any
// more. The handle is not inherited by child processes.
namespace clipwell::platform {

class FileLock {
  public:
    // The lock, or absent when another holder has it. Other failures raise OsError.
    static std::optional<FileLock> try_acquire(const std::filesystem::path& lock_file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    void release() noexcept;

  private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows); -1 when released
};

}  // namespace clipwell::platform
