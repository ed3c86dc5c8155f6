#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

// The media files transcription may recognise speech from. The media subsystem owns the file families and the
// stream inspection; transcription reaches them only through this lookup.
namespace clipwell {

struct MediaLookup {
    // The audio file family of a work directory, in family order (by name only; streams are not inspected).
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path& work_dir)> audio_files;
    // The first member of the video file family whose streams include video and audio; files that cannot be
    // inspected are skipped (never deleted). Absent when there is none.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& work_dir)>
        first_complete_video;
};

// The product's lookup, built on the media subsystem.
const MediaLookup& default_media_lookup();

}  // namespace clipwell
