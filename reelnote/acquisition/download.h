#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "reelnote/acquisition/extractor.h"
#include "reelnote/acquisition/source.h"
#include "reelnote/foundation/errors.h"

// For one video, a playable video (video.*) and a standalone audio file (audio.*) in its task work directory,
// both verified by their streams. Valid files are reused, broken ones deleted, and only what is missing is
// downloaded, so a failed or cancelled call is resumed by calling it again.
namespace reelnote {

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

bool _format_has_stream(const Json& format, const char* codec_key);
bool _has_separate_media_streams(const Json& info);
bool _has_independent_audio_format(const Json& info);

// Returns the metadata record. `metadata` / `raw_info` are the records of extract_video_metadata when the
// caller already read them. Raises ReelnoteError; DownloadCancelled passes unchanged.
VideoMetadata download_video_and_audio(const std::string& url, const std::filesystem::path& work_dir,
                                       const std::optional<std::string>& proxy,
                                       const std::optional<std::string>& cookies_from_browser = {},
                                       const std::optional<std::filesystem::path>& cookie_file = {},
                                       const DownloadProgress& progress_callback = {},
                                       const CancellationCheck& cancel_check = {},
                                       const std::optional<VideoMetadata>& metadata = {},
                                       const std::optional<Json>& raw_info = {});

// Like download_video_and_audio, after a silent attempt at the preferred subtitle track (subtitle.*).
VideoMetadata download_source(const std::string& url, const std::filesystem::path& work_dir,
                              const std::optional<std::string>& proxy,
                              const std::optional<std::string>& cookies_from_browser = {},
                              const CancellationCheck& cancel_check = {});

VideoMetadata download_video_only(const std::string& url, const std::filesystem::path& work_dir,
                                  const std::optional<std::string>& proxy,
                                  const std::optional<std::string>& cookies_from_browser = {},
                                  const std::optional<std::filesystem::path>& cookie_file = {},
                                  const DownloadProgress& progress_callback = {},
                                  const CancellationCheck& cancel_check = {},
                                  const std::optional<VideoMetadata>& metadata = {});

// `raw_info`, when given, is the info record just read for `url` (see _download_with_extractor).
std::filesystem::path _ensure_video_media(const std::string& url, const std::filesystem::path& work_dir,
                                          const ExtractorOptions& common_options,
                                          const DownloadProgress& progress_callback,
                                          const CancellationCheck& cancel_check, const Json* raw_info = nullptr);

std::filesystem::path _ensure_split_video_stream(const std::string& url, const std::filesystem::path& work_dir,
                                                 const ExtractorOptions& common_options,
                                                 const DownloadProgress& progress_callback,
                                                 const CancellationCheck& cancel_check,
                                                 const Json* raw_info = nullptr);

std::filesystem::path _ensure_audio_media(const std::string& url, const std::filesystem::path& work_dir,
                                          const Json& raw_info, const ExtractorOptions& common_options,
                                          const std::optional<std::filesystem::path>& video_path,
                                          const DownloadProgress& progress_callback,
                                          const CancellationCheck& cancel_check);

std::pair<std::filesystem::path, std::filesystem::path> _ensure_split_media(
    const std::string& url, const std::filesystem::path& work_dir, const Json& raw_info,
    const ExtractorOptions& common_options, const DownloadProgress& video_progress,
    const DownloadProgress& audio_progress, const CancellationCheck& cancel_check);

// Downloads with `options` and returns the extractor's info record afterwards (empty when it gave none).
// A whole info record read for `url` is handed over, so the extractor does not read the page again for
// each of a video's downloads.
Json _download_with_extractor(const std::string& url, const ExtractorOptions& options,
                              const CancellationCheck& cancel_check = {}, const Json* raw_info = nullptr);

}  // namespace reelnote
