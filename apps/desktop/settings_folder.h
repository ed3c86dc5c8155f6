#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The per-user folder where the window keeps its files (<the user's configuration folder>/Clipwell: the work
// list, the model settings with the key) and the rules each of them follows: the folder and every file in it
// are the user's alone, whichever is written first; a file is never read or replaced through a symbolic link;
// no file is larger than a settings file can sensibly be; what a killed save left is swept at the next start.
namespace clipwell::desktop {

inline constexpr const char* SETTINGS_FOLDER = "Clipwell";
// Far above any list a person builds by hand, far below what would stall the window while it loads.
inline constexpr std::uintmax_t SETTINGS_FILE_MAX_BYTES = 4 * 1024 * 1024;

// <the user's configuration folder>/Clipwell, or nothing when the system names no configuration folder.
std::optional<std::filesystem::path> settings_folder();

// The content of `path`, or nothing when there is no file. A link, something other than a file, a file too
// large, or one that cannot be read is a ClipwellError in Chinese that begins with `what` (say
// "任务列表文件") and the path and never quotes the content.
std::optional<std::string> read_settings_file(const std::filesystem::path& path, const std::string& what);

// Replaces `path` whole with `content` (a reader sees the old file or the new one), the folder and the file
// the user's alone from the start. A link at `path` is refused, never replaced. Errors are ClipwellErrors in
// Chinese as above, except the system's own write errors, which pass on.
void save_settings_file(const std::filesystem::path& path, std::string_view content, const std::string& what);

// Removes the temporary files that saves killed before their rename left in the settings folder. The window
// calls it once at start; never fails.
void sweep_settings_folder();

// `path` renamed to the first free name of `path`.broken, `path`.broken-2, ...: every unreadable file kept
// for a person to look at. The new path, or nothing when the rename failed.
std::optional<std::filesystem::path> keep_broken_copy(const std::filesystem::path& path);

}  // namespace clipwell::desktop
