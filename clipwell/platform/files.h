#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// Files whose bytes must reach the disk whole, files only their owner may read, and the moves that replace
// one file by another in one step. Failures raise OsError carrying the system's code.
namespace clipwell::platform {

enum class FileAccess {
    shared,      // readable by others as the system's defaults allow (0644)
    owner_only,  // cookies, keys: mode 0600 / 0700, or a DACL that grants only the current user
};

enum class FileCreation {
    truncate,   // create, or empty an existing file
    exclusive,  // create; an existing file is an error
};

// A file opened for writing, closed when the object goes; close() reports a delayed write error.
class WritableFile {
  public:
    WritableFile(const std::filesystem::path& path, FileCreation creation,
                 FileAccess access = FileAccess::shared);
    ~WritableFile();
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    void write(std::string_view bytes);  // at the current end
    void write_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset);
    // Starts writing back the given range without waiting for it (Linux), so that a long write does not pile
    // up dirty pages; a no-op where the system has no such call.
    void start_write_back(std::uint64_t offset, std::uint64_t size) noexcept;
    void sync();
    void close();

  private:
    std::filesystem::path path_;
    std::intptr_t handle_;
};

std::string read_whole_file(const std::filesystem::path& path);

// std::fopen for a path of any name (on Windows _wfopen, since fopen takes the ANSI code page): for code that
// hands a FILE* on, such as a download's write callback. Null on failure, with errno set.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// Flushes a closed file's data to the disk.
void sync_file(const std::filesystem::path& path);
// Makes a rename in `directory` durable where the system needs that (POSIX); never fails.
void sync_directory(const std::filesystem::path& directory) noexcept;

// Moves `source` over `target` in one step: readers see the old file or the new one, never a mixture.
// On Windows a sharing violation (another program has `target` open without delete sharing) is retried for a
// short while; when it persists, or access is denied, OsError carries std::errc::permission_denied so that
// callers can say that the file is open in another program.
void replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// The bytes of a file that holds settings or a secret, taken only as what it claims to be: a symbolic link at
// `path` (on Windows any reparse point) is refused with std::errc::too_many_symbolic_link_levels and never
// followed, anything but a regular file with std::errc::invalid_argument, a file above `max_bytes` with
// std::errc::file_too_large. A file others may use is made the owner's alone through the open file first, so
// that no link swapped in meanwhile can redirect the change.
std::string read_private_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Creates `folder` (its parents as the system's defaults make them) the current user's alone, or makes the
// existing one so.
void make_private_folder(const std::filesystem::path& folder);

// Makes an existing file or folder the current user's alone.
void make_owner_only(const std::filesystem::path& path);
// Whether the file or folder (not followed if a link) belongs to the current user and only that user may use
// it.
bool is_owner_only(const std::filesystem::path& path);
// Whether the file or folder (not followed if a link) belongs to the current user.
bool owned_by_current_user(const std::filesystem::path& path) noexcept;

// A new folder in the system's temporary folder that only the current user may enter, named `prefix` followed
// by random characters.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

}  // namespace clipwell::platform
