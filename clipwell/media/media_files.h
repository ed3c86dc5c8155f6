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

// The regular files (links followed) directly in `work_dir` whose names begin with `prefix` and whose last
// extension, lower-cased, is a media extension; ascending by name. A missing directory gives an empty list.
std::vector<std::filesystem::path> _media_family(const std::filesystem::path& work_dir,
                                                 std::string_view prefix);
std::vector<std::filesystem::path> _video_files(const std::filesystem::path& work_dir);
std::vector<std::filesystem::path> _audio_files(const std::filesystem::path& work_dir);
std::vector<std::filesystem::path> _video_source_files(const std::filesystem::path& work_dir);

// The message shown when the media library cannot be used.
extern const char* const MEDIA_LIBRARY_MISSING_MESSAGE;

// The FFmpeg libraries are linked into the program, so the loader refuses to start it without them; what can
// still go wrong is a library of another major version loaded in its place. Throws
// ClipwellError(MEDIA_LIBRARY_MISSING_MESSAGE) in that case.
void _ensure_media_library();

struct MediaLibraryVersion {
    std::string name;
    unsigned runtime_version;  // as the library's *_version() reports it
    unsigned built_major;      // the major version of the headers the program was built with
};
void _ensure_media_library(const std::vector<MediaLibraryVersion>& versions);

// The stream types of the file at `path`; throws ClipwellError
// "无法检查媒体文件 {absolute path} 的音视频流：{error}" with FFmpeg's error as the cause.
StreamTypes _media_stream_types(const std::filesystem::path& path);

// How much shorter than the info record's duration a file may be before it counts as cut short.
inline constexpr double MEDIA_DURATION_TOLERANCE_SECONDS = 2.0;

// Why the media file at `path` is cut short, absent when it is whole: its container places samples beyond the
// end of the file, or its duration falls short of `expected_seconds` by more than the tolerance. A download cut
// by a short answer still opens and shows its streams when the index sits at the front, so the stream types
// alone cannot tell. Raises like _media_stream_types when the file cannot be opened.
std::optional<std::string> _media_shortfall(const std::filesystem::path& path,
                                            std::optional<double> expected_seconds);

struct InspectedMedia {
    std::filesystem::path path;
    StreamTypes stream_types;
};

struct MediaInspection {
    std::vector<InspectedMedia> inspected;
    std::vector<std::filesystem::path> unreadable;
};

// Opens each candidate once, in order; a file that cannot be opened or probed is listed as unreadable.
MediaInspection _inspect_media_candidates(const std::vector<std::filesystem::path>& candidates);

struct AudioMediaInspection {
    std::vector<std::filesystem::path> valid;
    // The unreadable members first, then the readable ones that are not standalone audio.
    std::vector<std::filesystem::path> invalid;
};

// Sorts the audio file family into standalone audio and the rest; deletes nothing.
AudioMediaInspection _inspect_audio_media(const std::filesystem::path& work_dir);

// The first standalone audio of the audio file family; throws ClipwellError "未找到有效的独立音频文件。".
std::filesystem::path find_audio_media(const std::filesystem::path& work_dir);

// The playable video for screenshots: `media_path` (with "~" expanded, absolute, links resolved) when given,
// otherwise the first member of the video, then the audio file family that has a video stream. Unreadable
// members are skipped, never deleted.
std::filesystem::path find_screenshot_media(
    const std::filesystem::path& work_dir,
    const std::optional<std::filesystem::path>& media_path = std::nullopt);

// The members of the video file family holding video and audio, in family order. Unreadable members are
// deleted.
std::vector<std::filesystem::path> _complete_video_files(const std::filesystem::path& work_dir);

}  // namespace clipwell
