#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "test_support.h"

// A tmpfs of a few hundred KiB mounted for one test: a disk that can be filled to the last page, to see what
// a full disk does to the program's writes. Mounting needs the right to (root, as on the CI machines);
// without it `mounted()` is false and the test skips.
namespace clipwell::testing {

class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes = 512 * 1024) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

    // Fills the disk with a filler file, then gives back `room` bytes of it (whole pages), so that writes
    // beyond that room fail with "no space left".
    void fill(std::size_t room = 0) {
        const std::filesystem::path filler = dir_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0) return;
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
        }
        while (::write(fd, "f", 1) == 1) {
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (room > 0 && size > 0) {
            const off_t kept = size - static_cast<off_t>(room) - (size % 4096);
            // Without the room asked for, the test that wanted it would fail for another reason.
            if (::ftruncate(fd, kept > 0 ? kept : 0) != 0) {
                const int error = errno;
                ::close(fd);
                throw std::system_error(error, std::generic_category(), "ftruncate " + filler.string());
            }
        }
        ::close(fd);
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace clipwell::testing
