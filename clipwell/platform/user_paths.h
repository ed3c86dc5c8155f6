#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clipwell::platform {

// The home folder of `user`, or of the current user when `user` is empty: HOME (Windows: USERPROFILE), else
// the account database. Absent when the system does not know one.
std::optional<std::filesystem::path> home_directory(const std::string& user = {});

// The folder where the current user's settings live: $XDG_CONFIG_HOME, else ~/.config (Windows: %APPDATA%).
// Absent when the system does not know one; the folder need not exist.
std::optional<std::filesystem::path> user_config_directory();

// The folders where `browser` ("chrome", "edge", "firefox", "brave") keeps its profiles for the current user,
// in the places the system's own packages put them. A folder listed here need not exist.
std::vector<std::filesystem::path> browser_profile_roots(const std::string& browser);

// The folder where the program keeps data of its own for the current user (components it downloads):
// XDG_DATA_HOME/Clipwell, else ~/.local/share/Clipwell; on Windows %LOCALAPPDATA%\Clipwell. Absent when the
// system knows no home for the user. The folder need not exist.
std::optional<std::filesystem::path> program_user_data_directory();

}  // namespace clipwell::platform
