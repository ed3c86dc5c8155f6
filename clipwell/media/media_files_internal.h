#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/media/media_files.h"

// The file families of a task work directory and the probes behind the public lookups, for the download
// flows, the transcription and the screenshots, and for their tests.
namespace clipwell {

// The regular files (links followed) directly in `work_dir` whose names begin with "video.", "audio." or
// "video-source." and whose last extension, lower-cased, is a media extension; ascending by name. A missing
// directory gives an empty list.
std::vector<std::filesystem::path> _video_files(const std::filesystem::path& work_dir);
std::vector<std::filesystem::path> _audio_files(const std::filesystem::path& work_dir);
std::vector<std::filesystem::path> _video_source_files(const std::filesystem::path& work_dir);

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

// Why the media file at `path` is cut short, absent when it is whole: its container places samples beyond the
// end of the file, or its duration falls short of `expected_seconds` by more than the tolerance. A download
// cut by a short answer still opens and shows its streams when the index sits at the front, so the stream
// types alone cannot tell. Raises like _media_stream_types when the file cannot be opened.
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

// The members of the video file family holding video and audio, in family order. Unreadable members are
// deleted.
std::vector<std::filesystem::path> _complete_video_files(const std::filesystem::path& work_dir);

}  // namespace clipwell
