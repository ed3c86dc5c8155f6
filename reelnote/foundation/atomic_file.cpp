/*
 * Reads and writes whole files through POSIX descriptors, either in place or by replacement. A
 * replacement goes through a uniquely named sibling that is written, closed, synced, renamed over
 * the target and followed by a directory sync; that order keeps a half-written file from appearing
 * under the target name. Failures up to the rename remove the sibling and reach the caller as
 * exceptions.
 */
#include "reelnote/foundation/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "reelnote/foundation/system_errors.h"

namespace reelnote {

namespace fs = std::filesystem;

namespace {

// Sole owner of a descriptor, closing it on scope exit. It accepts the negative result of a failed
// open, so callers test get() before use.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closing can report a delayed write error, so it is checked where the data matters.
    void close_checked(const fs::path& path) {
        const int fd = fd_;
        // Given up before the close, so the destructor does not close the same number again when
        // this throws; by then it could belong to another open file.
        fd_ = -1;
        if (::close(fd) != 0) throw_last_os_error("close", path);
    }

private:
    int fd_;
};

void write_all(int fd, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_last_os_error("write", path);
        }
        // write may take fewer bytes than offered; the loop goes on with the remainder.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_file(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_last_os_error("open", path);
    if (::fsync(fd.get()) != 0) throw_last_os_error("fsync", path);
}

// Makes the rename itself durable; a failure here is not worth losing the finished file over.
void sync_directory(const fs::path& directory) {
    // A bare file name has an empty parent path, which stands for the current directory.
    FileDescriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

fs::path temporary_sibling(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path name = target.filename();
    // The process id separates concurrent processes, and the counter separates calls in one
    // process that read the same clock value.
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" + std::to_string(counter++);
    return target.parent_path() / name;
}

void atomic_replace(const fs::path& temporary, const fs::path& target) {
    try {
        // The data must reach the disk before the rename; otherwise a crash could leave the target
        // name on a file with missing content.
        sync_file(temporary);
        if (std::rename(temporary.c_str(), target.c_str()) != 0) throw_last_os_error("rename", target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    // Outside the try block because the target is already replaced and no temporary file remains
    // to remove.
    sync_directory(target.parent_path());
}

void atomic_replace_with(const fs::path& target, const std::function<void(const fs::path& temporary)>& produce) {
    const fs::path temporary = temporary_sibling(target);
    try {
        produce(temporary);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
    // Also outside the try block: atomic_replace does its own cleanup.
    atomic_replace(temporary, target);
}

void atomic_write_file(const fs::path& target, std::string_view content) {
    atomic_replace_with(target, [&](const fs::path& temporary) {
        // O_EXCL makes the open fail if the name already exists, rather than writing into a file
        // someone else made.
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0) throw_last_os_error("open", temporary);
        write_all(fd.get(), content, temporary);
        fd.close_checked(temporary);
    });
}

void write_text_file(const fs::path& path, std::string_view content) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw_last_os_error("open", path);
    write_all(fd.get(), content, path);
    fd.close_checked(path);
}

void write_private_file(const fs::path& path, std::string_view content) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw_last_os_error("open", path);
    write_all(fd.get(), content, path);
    fd.close_checked(path);
}

std::string read_text_file(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_last_os_error("open", path);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_last_os_error("read", path);
        }
        // Zero bytes mean end of file; a short read just goes round the loop again.
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace reelnote
