#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The media files of a task work directory and what their streams say about them. A file is never trusted by
// its name or size: it is opened with FFmpeg and the media types of its streams decide what it is good for.
namespace clipwell {

// Extensions (lower case, with the dot) of the files that count as media in a task work directory.
inline constexpr std::array<std::string_view, 13> MEDIA_EXTENSIONS = {
    ".m4a",  ".mp3", ".mp4", ".webm", ".wav", ".ogg", ".opus",
    ".flac", ".aac", ".mkv", ".mov",  ".mka", ".weba"};

inline constexpr std::string_view VIDEO_FILE_PREFIX = "video.";
inline constexpr std::string_view AUDIO_FILE_PREFIX = "audio.";
inline constexpr std::string_view VIDEO_SOURCE_FILE_PREFIX = "video-source.";

// Media type names of the streams of one file: "video", "audio", "subtitle", "data", "attachment".
using StreamTypes = std::set<std::string>;

// The tests the download flows, the transcription and the screenshots apply to stream types.
bool is_playable_video(const StreamTypes& types);     // has video
bool is_complete_video(const StreamTypes& types);     // has video and audio
bool is_video_only_stream(const StreamTypes& types);  // has video, no audio
bool is_standalone_audio(const StreamTypes& types);   // has audio, no video

// The message shown when the media library cannot be used.
extern const char* const MEDIA_LIBRARY_MISSING_MESSAGE;

// How much shorter than the info record's duration a file may be before it counts as cut short.
inline constexpr double MEDIA_DURATION_TOLERANCE_SECONDS = 2.0;

// The first standalone audio of the audio file family; throws ClipwellError "未找到有效的独立音频文件。".
std::filesystem::path find_audio_media(const std::filesystem::path& work_dir);

// The playable video for screenshots: `media_path` (with "~" expanded, absolute, links resolved) when given,
// otherwise the first member of the video, then the audio file family that has a video stream. Unreadable
// members are skipped, never deleted.
std::filesystem::path find_screenshot_media(
    const std::filesystem::path& work_dir,
    const std::optional<std::filesystem::path>& media_path = std::nullopt);

}  // namespace clipwell
