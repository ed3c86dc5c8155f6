#pragma once

#include <filesystem>
#include <optional>

namespace clipwell {

// transcript.txt of `work_dir` when it and transcript.srt are both newer than every file of the media family
// they are made from (subtitles, else audio, else video); absent when either is missing or older, so that a
// new download is transcribed again. Someone who wants a fresh transcript deletes the old one.
std::optional<std::filesystem::path> current_transcript(const std::filesystem::path& work_dir);

}  // namespace clipwell
