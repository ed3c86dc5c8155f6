#pragma once

#include <filesystem>
#include <string_view>

namespace clipwell {

// Creates a new directory in the system's temporary directory that only the user may enter (mode 0700), named
// `prefix` followed by six random characters. Cookies and other private files pass through such directories,
// so the name cannot be guessed and no other user can list or read them.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

// A directory made by make_private_temp_dir, removed with its content when the scope ends.
class PrivateTempDir {
  public:
    explicit PrivateTempDir(std::string_view prefix) : path_(make_private_temp_dir(prefix)) {}
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace clipwell
