#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace reelnote {

// A temporary path beside `target` (same directory, so the final rename never crosses file systems).
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Writes `content` to a temporary file beside `target`, syncs it and renames it over `target`, so readers see
// either the old file or the whole new one. The temporary file is removed on every failure.
void atomic_write_file(const std::filesystem::path& target, std::string_view content);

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
std::string read_text_file(const std::filesystem::path& path);

}  // namespace reelnote
