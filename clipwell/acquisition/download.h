#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "clipwell/acquisition/extractor.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/foundation/errors.h"

// For one video, a playable video (video.*) and a standalone audio file (audio.*) in its task work directory,
// both verified by their streams. Valid files are reused, broken ones deleted, and only what is missing is
// downloaded, so a failed or cancelled call is resumed by calling it again.
namespace clipwell {

// Best format with video and audio (H.264 first), else the best video-only one.
inline constexpr const char* SCREENSHOT_VIDEO_FORMAT =
    "best[vcodec^=h264]/best[vcodec^=avc]/best/bestvideo[vcodec^=h264]/bestvideo[vcodec^=avc]/bestvideo";
// Best video-only format, preferably H.264 in MP4.
inline constexpr const char* DASH_VIDEO_FORMAT =
    "bestvideo[vcodec^=avc1][ext=mp4]/bestvideo[vcodec^=avc][ext=mp4]/bestvideo[ext=mp4]/bestvideo";
inline constexpr const char* TRANSCRIPTION_AUDIO_FORMAT = "bestaudio[ext=m4a]/bestaudio";

inline constexpr const char* NO_VALID_VIDEO_MESSAGE = "下载器没有产出有效的视频文件。";
inline constexpr const char* NO_VALID_VIDEO_STREAM_MESSAGE = "下载器没有产出有效的独立视频流。";
inline constexpr const char* NO_VALID_AUDIO_MESSAGE = "没有产出有效的独立音频文件。";
inline constexpr const char* AUDIO_DOWNLOAD_FAILED_MESSAGE = "下载独立音频流失败";

// Everything about one video's download besides its address and work directory.
struct MediaDownloadOptions {
    SourceAccess access{};
    DownloadProgress progress_callback{};
    CancellationCheck cancel_check{};
    // The records of extract_video_metadata when the caller already read them; the extractor then does not
    // read the page again.
    std::optional<VideoMetadata> metadata{};
    std::optional<Json> raw_info{};
};

// Returns the metadata record. Raises ClipwellError; DownloadCancelled passes unchanged.
VideoMetadata download_video_and_audio(const std::string& url, const std::filesystem::path& work_dir,
                                       const MediaDownloadOptions& options = {});

// Like download_video_and_audio, after a silent attempt at the preferred subtitle track (subtitle.*).
// `already_read`: what extract_video_metadata returned for this address in this run, so the page is read
// once.
VideoMetadata download_source(const std::string& url, const std::filesystem::path& work_dir,
                              const SourceAccess& access = {}, const CancellationCheck& cancel_check = {},
                              std::optional<std::pair<VideoMetadata, Json>> already_read = {});

}  // namespace clipwell
