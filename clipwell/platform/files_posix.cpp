/*
 * Does file work through raw descriptors, so that short writes, interrupted calls and permissions
 * are handled here and failures surface as OsError with the errno of the failing call.
 * WritableFile owns one descriptor from its constructor to close() or its destructor; data is sure
 * to be on the disk only after sync(). The private-file and private-folder functions open first
 * and then check and change the open descriptor, so the object inspected is the one that is used.
 */
#include "clipwell/platform/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include "clipwell/platform/os_error.h"
#include "clipwell/platform/path_text.h"
#include "clipwell/platform/posix_support.h"

namespace clipwell::platform {

namespace fs = std::filesystem;

namespace {

using posix::Descriptor;

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

WritableFile::WritableFile(const fs::path& path, FileCreation creation, FileAccess access) : path_(path) {
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (creation == FileCreation::exclusive ? O_EXCL : O_TRUNC);
    // The umask can only take bits away, so a file created here as owner_only never starts out
    // wider than 0600.
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
    handle_ = ::open(path.c_str(), flags, mode);
    if (handle_ < 0) throw_last_os_error("open", path_);
}

WritableFile::~WritableFile() {
    if (handle_ >= 0) ::close(descriptor(handle_));
}

void WritableFile::write(std::string_view bytes) {
    // The system may accept only part of the bytes: if 4 of 10 are taken, the loop goes on with
    // the remaining 6. EINTR means nothing was written, so the same range is tried again.
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor(handle_), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_last_os_error("write", path_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void WritableFile::write_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        // pwrite leaves the file position alone, so write() calls in between carry on where they
        // were. After 4 of 10 bytes at offset 100, the next round writes 6 at 104.
        const ssize_t written = ::pwrite(descriptor(handle_), data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_last_os_error("write", path_);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
}

void WritableFile::start_write_back([[maybe_unused]] std::uint64_t offset,
                                    [[maybe_unused]] std::uint64_t size) noexcept {
#ifdef __linux__
    // Only a hint: a later sync still guarantees the data, so a refusal here changes nothing.
    ::sync_file_range(descriptor(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#endif
}

void WritableFile::sync() {
    if (::fsync(descriptor(handle_)) != 0) throw_last_os_error("fsync", path_);
}

// Closing can report a delayed write error, so it is checked where the data matters.
void WritableFile::close() {
    const int fd = descriptor(handle_);
    // Given up before the result is known: even after a failed close the number may already belong
    // to another file, which the destructor would then close.
    handle_ = -1;
    if (::close(fd) != 0) throw_last_os_error("close", path_);
}

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

namespace {

// What is left to read of `fd`; more than `max_bytes` (the file may grow while it is read) raises
// `file_too_large`.
std::string read_to_end(const Descriptor& fd, const fs::path& path,
                        std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max()) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_last_os_error("read", path);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        // Tested after each block, so at most one buffer beyond the limit is held in memory; a
        // file of exactly `max_bytes` passes.
        if (content.size() > max_bytes)
            throw OsError(std::make_error_code(std::errc::file_too_large), "read", path);
    }
    return content;
}

}  // namespace

std::string read_whole_file(const fs::path& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_last_os_error("open", path);
    return read_to_end(fd, path);
}

void sync_file(const fs::path& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_last_os_error("open", path);
    // fsync covers the file's data whichever descriptor wrote it, so opening for reading is
    // enough.
    if (::fsync(fd.get()) != 0) throw_last_os_error("fsync", path);
}

// A failure here is not worth losing the finished file over.
void sync_directory(const fs::path& directory) noexcept {
    // An empty path is what parent_path() gives for a bare file name, and stands for the working
    // directory.
    const Descriptor fd(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

void replace_file(const fs::path& source, const fs::path& target) {
    // rename works only within one file system; across two it fails with EXDEV, so `source`
    // belongs beside `target`.
    if (std::rename(source.c_str(), target.c_str()) != 0) throw_last_os_error("rename", target);
}

std::string read_private_file(const fs::path& path, std::uint64_t max_bytes) {
    // Non-blocking, so that a FIFO put there opens at once and is then refused instead of waiting for a
    // writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // O_NOFOLLOW makes open fail with ELOOP when the last component is a symbolic link; links in
    // the parent folders are still followed.
    if (fd.get() < 0) throw_last_os_error("open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw_last_os_error("stat", path);
    if (!S_ISREG(info.st_mode))
        throw OsError(std::make_error_code(std::errc::invalid_argument), "open", path);
    // A mode of 0644 has 044 left under the mask and is cut to 0600; 0600 or 0400 leaves 0 and
    // stays untouched.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd.get(), 0600) != 0)
        throw_last_os_error("chmod", path);
    // Refuses by the recorded size before reading anything; read_to_end applies the limit again to
    // what really arrives.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        throw OsError(std::make_error_code(std::errc::file_too_large), "read", path);
    return read_to_end(fd, path, max_bytes);
}

void make_private_folder(const fs::path& folder) {
    fs::create_directories(folder.parent_path());
    // EEXIST says only that something has the name; the open with O_DIRECTORY below refuses it
    // unless it is a folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw_last_os_error("mkdir", folder);
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw_last_os_error("open", folder);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw_last_os_error("stat", folder);
    // The umask may have taken more than others' rights from the new folder, so the mode is set exactly.
    if ((info.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0) throw_last_os_error("chmod", folder);
}

void make_owner_only(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw_last_os_error("stat", path);
    // A folder needs the execute bit for its owner to enter it, hence 0700 instead of 0600.
    if (::chmod(path.c_str(), S_ISDIR(info.st_mode) ? 0700 : 0600) != 0) throw_last_os_error("chmod", path);
}

bool is_owner_only(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw_last_os_error("stat", path);
    // One bit for group or others is enough to fail: 0640 leaves 040, while 0600 and 0700 leave 0.
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool owned_by_current_user(const fs::path& path) noexcept {
    struct stat info {};
    // A path that cannot be examined, a missing one included, counts as not owned.
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

fs::path make_private_temp_dir(std::string_view prefix) {
    // mkdtemp replaces the six X in place and creates the folder with mode 0700, so it needs a
    // writable buffer, which afterwards holds the real name.
    std::string pattern = path_to_utf8(fs::temp_directory_path() / (std::string(prefix) + "XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) throw_last_os_error("mkdtemp", path_from_utf8(pattern));
    return path_from_utf8(pattern);
}

}  // namespace clipwell::platform
