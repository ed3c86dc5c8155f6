#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace clipwell {

// A temporary path beside `target` (same directory, so the final rename never crosses file systems). Its name
// carries the writing process's id after ".tmp-", so that one left by a killed run can be recognised.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Whether a process with this id is running (one that belongs to another user counts as running).
bool process_running(long long pid);

// Removes what killed runs left directly in `directory`: the entries of this user whose names start with
// `name_prefix` and hold `marker` followed by a process id and "-", where that process no longer runs. A
// running owner's entries and anything that cannot be examined are left alone; never fails.
void remove_abandoned_entries(const std::filesystem::path& directory, std::string_view name_prefix,
                              std::string_view marker);

// Writes `content` to a temporary file beside `target`, syncs it and renames it over `target`, so readers see
// either the old file or the whole new one. The temporary file is removed on every failure.
void atomic_write_file(const std::filesystem::path& target, std::string_view content);

// atomic_write_file for a file that the user reads or a later stage needs: a failure is a ClipwellError that
// names the file and says a full disk in so many words, with the operating system's text as its cause.
void save_whole_file(const std::filesystem::path& target, std::string_view content);
// The same for atomic_replace_with; a ClipwellError of `produce` passes unchanged.
void save_whole_file_with(const std::filesystem::path& target,
                          const std::function<void(const std::filesystem::path& temporary)>& produce);

// Lets `produce` write a temporary file beside `target` (the path is passed in), then syncs it and moves it
// over `target`. When `produce` throws, the temporary file is removed and the error passes on.
void atomic_replace_with(const std::filesystem::path& target,
                         const std::function<void(const std::filesystem::path& temporary)>& produce);

// Syncs `temporary` and moves it over `target` in one step; `temporary` is removed if that fails.
void atomic_replace(const std::filesystem::path& temporary, const std::filesystem::path& target);

// One plain write of a whole file (truncating), for files the program writes in place.
void write_text_file(const std::filesystem::path& path, std::string_view content);
// Like write_text_file, but a file it creates is readable and writable by the user only (cookies, secrets).
void write_private_file(const std::filesystem::path& path, std::string_view content);
// atomic_write_file for a secret: the temporary file is the user's alone from its creation, and the rename
// carries that over to `target`, so no version of the file is ever readable by others, not even for a moment.
void save_private_file(const std::filesystem::path& target, std::string_view content);
std::string read_text_file(const std::filesystem::path& path);
// read_text_file for a text the user may have edited by hand (a transcript): text that is not UTF-8 is a
// ClipwellError that names the file and asks for it to be saved as UTF-8.
std::string read_utf8_text_file(const std::filesystem::path& path);

}  // namespace clipwell
