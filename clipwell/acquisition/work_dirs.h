#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clipwell/acquisition/source.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"

// One task work directory per video directly under an output root: a readable name made from the title,
// found again by the metadata.json inside it rather than by that name.
namespace clipwell {

// The longest directory name made here, in code points (a reserved-name prefix may add one).
inline constexpr std::size_t OUTPUT_FOLDER_MAX_CHARS = 80;
// The longest file name the file systems take: bytes on POSIX systems, UTF-16 units on Windows.
inline constexpr std::size_t FILE_NAME_MAX_UNITS = 255;
// How many free names after the suffixed one are tried before giving up.
inline constexpr unsigned OUTPUT_FOLDER_MAX_NUMBER = 1000;

inline constexpr std::array<std::string_view, 22> WINDOWS_RESERVED_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// How the platform compares paths: Windows ignores letter case and writes "\" between components.
enum class PathRules { posix, windows };

// The rules of the platform the program runs on, unless a test simulates the other one.
PathRules active_path_rules();

// Makes the functions below follow `rules` for one scope (tests of the other platform's behaviour).
class ScopedPathRules {
  public:
    explicit ScopedPathRules(PathRules rules);
    ~ScopedPathRules();
    ScopedPathRules(const ScopedPathRules&) = delete;
    ScopedPathRules& operator=(const ScopedPathRules&) = delete;

  private:
    std::optional<PathRules> previous_;
};

// The path text in the platform's case-normalised form (Windows: lower case, "/" turned into "\").
std::string normcase_path(std::string_view path_text);
// Whether two paths name the same place as the platform compares paths (absolute, normalised, normcased).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A directory name for a title that is safe on Windows and never empty.
std::string output_folder_name(const std::string& title, const std::string& fallback_id);

// The length of a file name as the platform's file systems count it (bytes, or UTF-16 units on Windows).
std::size_t file_name_units(std::string_view name);
// `name` cut at a character boundary, with blanks, dots and hyphens trimmed from the cut, so that the cut
// followed by `ending` stays within OUTPUT_FOLDER_MAX_CHARS and FILE_NAME_MAX_UNITS; then `ending`.
std::string fit_folder_name(const std::string& name, const std::string& ending);
// Whether anything at all (directory, file, link, even a dangling one) is at `path`. Raises ClipwellError
// when the system cannot tell: such a name is neither free nor safely taken.
bool name_taken(const std::filesystem::path& path);

// "local-{safe stem}-{10 hex digits}", stable for one file and distinct for files of one name elsewhere.
std::string local_video_id(const std::filesystem::path& path);

// The task work directory of a video: its legacy directory named by the id, else the first directory (by
// name) whose metadata.json matches, else a free name from the title. Nothing is created.
std::filesystem::path resolve_output_work_dir(const std::filesystem::path& output_root,
                                              const VideoMetadata& metadata,
                                              const CancellationCheck& cancel_check = {});

// Moves `work_dir` to a name made from `title` (never onto anything that exists) and returns the new path.
// Raises ClipwellError when the system refuses the rename.
std::filesystem::path retitle_output_work_dir(const std::filesystem::path& work_dir,
                                              const std::filesystem::path& output_root,
                                              const std::string& title, const VideoMetadata& metadata);

}  // namespace clipwell
