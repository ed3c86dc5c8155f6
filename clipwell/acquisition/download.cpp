/*
 * Fills a task directory with one video file and one audio file, reusing what an earlier call left
 * there and fetching the rest through the extractor. Each ensure function inspects the files on
 * disk, drops the unusable ones, downloads if nothing fits, then inspects again, so the directory
 * itself is the only state carried between calls. The info record decides the path: separate video
 * and audio streams are fetched apart and muxed, otherwise one video is fetched and the audio may
 * be extracted from it. The duration in that record is the measure against which files are judged
 * cut short.
 */
#include "clipwell/acquisition/download.h"

#include "clipwell/acquisition/download_internal.h"
#include "clipwell/acquisition/extractor_age.h"
#include "clipwell/acquisition/extractor_errors.h"

#include "clipwell/acquisition/source_internal.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/media/audio_extraction_internal.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "clipwell/media/muxing_internal.h"

namespace clipwell {

namespace fs = std::filesystem;

namespace {

// A file that cannot be removed is left for the next attempt; the download that follows overwrites it or
// the next inspection finds it again.
void remove_quietly(const fs::path& path) {
    // With an error code the removal does not throw, so a cleanup cannot replace the error or
    // result that the caller is about to deliver.
    std::error_code ignored;
    fs::remove(path, ignored);
}

void remove_all_quietly(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) remove_quietly(path);
}

// The extractor reads its output template as template syntax, and folder names come from video titles: a "%"
// in the directory must reach it as a literal, or a title such as "100%(id)s" would choose where files go.
std::string output_template(const fs::path& work_dir, const char* file_template) {
    // Joining an empty name makes the path end in a separator, so the file template can be
    // appended directly.
    std::string directory = path_to_utf8(work_dir / "");
    std::string escaped;
    escaped.reserve(directory.size());
    for (const char c : directory) {
        // Doubles each percent sign of the directory: "100%(id)s/" becomes "100%%(id)s/", which
        // the extractor prints as the literal name. The file template is appended unescaped,
        // because its "%(ext)s" must stay a field.
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped + file_template;
}

// The option set of one media download: the common set, the format, the output template and, when the caller
// listens or may cancel, the progress hook (cancellation check first, then the caller's callback).
ExtractorOptions media_options(const ExtractorOptions& common_options, const char* format,
                               const fs::path& work_dir, const char* file_template,
                               const DownloadProgress& progress_callback,
                               const CancellationCheck& cancel_check) {
    // Works on a copy, since the same common set serves both the video and the audio download.
    ExtractorOptions options = common_options;
    options.set("format", std::string(format));
    options.set("outtmpl", output_template(work_dir, file_template));
    // With neither a listener nor a cancellation check the key is not touched. Setting an empty
    // list instead would mean something else: extractor_arguments turns that into "--no-progress".
    if (progress_callback || cancel_check) {
        options.set("progress_hooks",
                    std::vector<ExtractorProgressHook>{make_progress_hook(progress_callback, cancel_check)});
    }
    return options;
}

// Announces a step that the extractor's own hook does not see. Only the stage is set here; the
// media kind is filled in by the callback from tagged().
void report(const DownloadProgress& progress_callback, ProgressStage stage) {
    if (progress_callback) progress_callback(ProgressStatus{.stage = stage});
}

// Stamps every status with the media kind before passing it on. An empty callback yields an empty
// one, not a wrapper around nothing, so that media_options can still tell that nobody listens. The
// lambda holds its own copy of the callback and does not depend on the caller's reference.
DownloadProgress tagged(const DownloadProgress& progress_callback, MediaKind media_kind) {
    if (!progress_callback) return {};
    return [progress_callback, media_kind](const ProgressStatus& status) {
        ProgressStatus copy = status;
        copy.media_kind = media_kind;
        progress_callback(copy);
    };
}

// Returns a copy of the path of the first inspected file whose streams pass the test; the order of
// the inspection therefore decides between several matches.
std::optional<fs::path> first_with(const MediaInspection& inspection, bool (*accept)(const StreamTypes&)) {
    for (const auto& media : inspection.inspected) {
        if (accept(media.stream_types)) return media.path;
    }
    return std::nullopt;
}

// Downloads with `options` and returns the extractor's info record afterwards (empty when it gave none). A
// whole info record read for `url` is handed over, so the extractor does not read the page again for each of
// a video's downloads.
Json _download_with_extractor(const std::string& url, const ExtractorOptions& options,
                              const CancellationCheck& cancel_check = {}, const Json* raw_info = nullptr);

// Runs one download; DownloadCancelled passes unchanged, anything else becomes `prefix` + its text.
void download_or_wrap(const std::string& url, const ExtractorOptions& options,
                      const CancellationCheck& cancel_check, const Json* raw_info,
                      const std::string& prefix) {
    try {
        _download_with_extractor(url, options, cancel_check, raw_info);
    } catch (const DownloadCancelled&) {
        throw;
    } catch (const std::exception& error) {
        // The original exception travels along as the cause, so the technical details survive
        // behind the readable text.
        throw ClipwellError(extractor_failure_message(prefix, error.what(), current_old_extractor_hint()),
                            std::current_exception());
    }
}

// The duration the info record announces, when it names a usable one.
std::optional<double> expected_duration(const Json* raw_info) {
    if (raw_info == nullptr || !raw_info->is_object()) return std::nullopt;
    const auto it = raw_info->find("duration");
    // A zero or negative duration, or one that is not a number, counts as unknown. Files are then
    // still examined, but without a length to compare them with.
    if (it == raw_info->end() || !it->is_number() || it->get<double>() <= 0) return std::nullopt;
    return it->get<double>();
}

struct CutMedia {
    fs::path path;
    std::string reason;
};

// Absent means that no shortfall was found. A file whose measurement raises ClipwellError is
// treated as cut short too, with the error text as its reason, so the discard_cut functions delete
// it as well.
std::optional<CutMedia> cut_short(const fs::path& path, std::optional<double> expected) {
    try {
        if (auto reason = _media_shortfall(path, expected)) return CutMedia{path, *reason};
    } catch (const ClipwellError& error) {
        return CutMedia{path, error.what()};
    }
    return std::nullopt;
}

// Takes the cut-short members out of the inspection and deletes them, so that no later step keeps or reuses a
// partial file as if it were whole; returns the first one.
std::optional<CutMedia> discard_cut(std::vector<InspectedMedia>& inspected, std::optional<double> expected) {
    std::optional<CutMedia> first;
    // The predicate deletes the file on disk as well as choosing the entry to drop, which works
    // because std::erase_if applies it exactly once to each element. A later cut file is deleted
    // too, but only the first is kept for the error message.
    std::erase_if(inspected, [&](const InspectedMedia& media) {
        auto cut = cut_short(media.path, expected);
        if (!cut) return false;
        remove_quietly(media.path);
        if (!first) first = std::move(cut);
        return true;
    });
    return first;
}

// The same for plain paths, as the audio inspection and the list of complete videos give them.
std::optional<CutMedia> discard_cut(std::vector<fs::path>& paths, std::optional<double> expected) {
    std::optional<CutMedia> first;
    std::erase_if(paths, [&](const fs::path& path) {
        auto cut = cut_short(path, expected);
        if (!cut) return false;
        remove_quietly(path);
        if (!first) first = std::move(cut);
        return true;
    });
    return first;
}

// Puts the file name without its directory into the text, followed by the reason in brackets.
ClipwellError incomplete_media_error(const CutMedia& cut) {
    return ClipwellError("下载的文件 " + path_to_utf8(cut.path.filename()) + " 不完整（" + cut.reason +
                         "），已删除，重新运行即可重新下载。");
}

std::vector<fs::path> concatenated(std::vector<fs::path> first, const std::vector<fs::path>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

namespace detail {

// A missing or null codec, an empty string and "none" mean that the stream is absent; any other
// value, even one that is not a string, counts as present. For {"vcodec": "none", "acodec":
// "opus"} the answer is false for "vcodec" and true for "acodec".
bool _format_has_stream(const Json& format, const char* codec_key) {
    const auto it = format.find(codec_key);
    if (it == format.end() || it->is_null()) return false;
    if (it->is_string()) {
        const std::string codec = it->get<std::string>();
        return !codec.empty() && codec != "none";
    }
    return true;
}

// True when the list holds at least one video-only and at least one audio-only format. Formats
// with both streams count for neither side: a combined format plus an audio-only one gives false,
// and adding a video-only one gives true. Without a list of formats the answer is false, which
// leads to the single-file path.
bool _has_separate_media_streams(const Json& info) {
    const auto formats = info.find("formats");
    if (formats == info.end() || !formats->is_array()) return false;
    bool video_only = false, audio_only = false;
    for (const Json& format : *formats) {
        if (!format.is_object()) continue;
        const bool video = _format_has_stream(format, "vcodec"), audio = _format_has_stream(format, "acodec");
        video_only = video_only || (video && !audio);
        audio_only = audio_only || (audio && !video);
    }
    return video_only && audio_only;
}

// Without a list of formats the answer is true, unlike in the test above: nothing rules out an
// audio format, so the download is worth a try. A list that has no audio-only entry, including an
// empty one, gives false and saves a futile request.
bool _has_independent_audio_format(const Json& info) {
    const auto formats = info.find("formats");
    if (formats == info.end() || !formats->is_array()) return true;
    for (const Json& format : *formats) {
        if (format.is_object() && _format_has_stream(format, "acodec") &&
            !_format_has_stream(format, "vcodec")) {
            return true;
        }
    }
    return false;
}

}  // namespace detail

using detail::_has_independent_audio_format;
using detail::_has_separate_media_streams;

namespace {

Json _download_with_extractor(const std::string& url, const ExtractorOptions& options,
                              const CancellationCheck& cancel_check, const Json* raw_info) {
    // Called for its exception alone: a missing extractor is reported before anything else is
    // prepared. The path it returns is not needed, as extractor::download looks it up itself.
    require_extractor();
    return extractor::download(url, options, cancel_check, raw_info);
}

// Returns a playable video for the case where the formats are not split. The returned file has
// passed both the stream test and the check for being cut short, whether it was found or just
// downloaded.
fs::path _ensure_video_media(const std::string& url, const fs::path& work_dir,
                             const ExtractorOptions& common_options,
                             const DownloadProgress& progress_callback, const CancellationCheck& cancel_check,
                             const Json* raw_info = nullptr) {
    _raise_if_cancelled(cancel_check);
    const std::optional<double> expected = expected_duration(raw_info);
    MediaInspection before = _inspect_media_candidates(_video_files(work_dir));
    // The returned cut file is ignored here: before the download it is merely a reason to fetch
    // again, whereas after the download it explains the failure.
    discard_cut(before.inspected, expected);
    if (auto video = first_with(before, is_playable_video)) return *video;
    remove_all_quietly(before.unreadable);
    // Reached only when no file was playable. Everything left under the video names goes, so that
    // the new download does not meet an old file at its target and the inspection afterwards sees
    // fresh results.
    for (const auto& media : before.inspected) remove_quietly(media.path);

    download_or_wrap(url,
                     media_options(common_options, SCREENSHOT_VIDEO_FORMAT, work_dir, "video.%(ext)s",
                                   progress_callback, cancel_check),
                     cancel_check, raw_info, "下载视频失败：");
    _raise_if_cancelled(cancel_check);

    MediaInspection after = _inspect_media_candidates(_video_files(work_dir));
    const std::optional<CutMedia> cut = discard_cut(after.inspected, expected);
    if (auto video = first_with(after, is_playable_video)) return *video;
    // A cut file is the more precise explanation, so it is reported ahead of the general message
    // that no valid video was produced.
    if (cut) throw incomplete_media_error(*cut);
    throw ClipwellError(NO_VALID_VIDEO_MESSAGE);
}

// Returns a stream without sound, to be muxed later. It is kept under the name "video-source" so
// that it is not mistaken for the finished "video" file.
fs::path _ensure_split_video_stream(const std::string& url, const fs::path& work_dir,
                                    const ExtractorOptions& common_options,
                                    const DownloadProgress& progress_callback,
                                    const CancellationCheck& cancel_check, const Json* raw_info) {
    _raise_if_cancelled(cancel_check);
    const std::optional<double> expected = expected_duration(raw_info);
    // Looks under both names, because a video-only file stored as the finished video can serve as
    // the source as well.
    MediaInspection before =
        _inspect_media_candidates(concatenated(_video_files(work_dir), _video_source_files(work_dir)));
    discard_cut(before.inspected, expected);
    if (auto stream = first_with(before, is_video_only_stream)) return *stream;
    remove_all_quietly(before.unreadable);
    for (const auto& media : before.inspected) {
        // Files that fit neither purpose are deleted; a playable video is spared although it
        // cannot be used as the separate stream.
        if (!is_playable_video(media.stream_types)) remove_quietly(media.path);
    }

    download_or_wrap(url,
                     media_options(common_options, DASH_VIDEO_FORMAT, work_dir, "video-source.%(ext)s",
                                   progress_callback, cancel_check),
                     cancel_check, raw_info, "下载 Bilibili 视频流失败：");
    _raise_if_cancelled(cancel_check);

    MediaInspection after = _inspect_media_candidates(_video_source_files(work_dir));
    remove_all_quietly(after.unreadable);
    const std::optional<CutMedia> cut = discard_cut(after.inspected, expected);
    if (auto stream = first_with(after, is_video_only_stream)) return *stream;
    if (cut) throw incomplete_media_error(*cut);
    throw ClipwellError(NO_VALID_VIDEO_STREAM_MESSAGE);
}

// Tries three sources in order: a valid file already present, an audio-only download, and
// extraction from video_path. Without a video_path the last one is unavailable, and a failed
// download becomes the final error.
fs::path _ensure_audio_media(const std::string& url, const fs::path& work_dir, const Json& raw_info,
                             const ExtractorOptions& common_options,
                             const std::optional<fs::path>& video_path,
                             const DownloadProgress& progress_callback,
                             const CancellationCheck& cancel_check) {
    _raise_if_cancelled(cancel_check);
    const std::optional<double> expected = expected_duration(&raw_info);
    AudioMediaInspection audio = _inspect_audio_media(work_dir);
    discard_cut(audio.valid, expected);
    if (!audio.valid.empty()) return audio.valid.front();
    remove_all_quietly(audio.invalid);

    std::optional<std::string> download_error;
    if (_has_independent_audio_format(raw_info)) {
        try {
            _download_with_extractor(url,
                                     media_options(common_options, TRANSCRIPTION_AUDIO_FORMAT, work_dir,
                                                   "audio.%(ext)s", progress_callback, cancel_check),
                                     cancel_check, &raw_info);
        } catch (const DownloadCancelled&) {
            throw;
        } catch (const std::exception& error) {
            // The failure is noted, not thrown, because extraction from the video may still
            // succeed. The text gets no prefix here, since it is appended to
            // AUDIO_DOWNLOAD_FAILED_MESSAGE if it is needed at all.
            download_error = extractor_failure_message("", error.what(), current_old_extractor_hint());
        }
    }
    _raise_if_cancelled(cancel_check);

    audio = _inspect_audio_media(work_dir);
    remove_all_quietly(audio.invalid);
    // The initialiser runs discard_cut in any case, so cut files are removed even after a failed
    // download; the condition merely keeps an earlier download error from being overwritten.
    if (const auto cut = discard_cut(audio.valid, expected); cut && !download_error) {
        download_error = incomplete_media_error(*cut).what();
    }
    if (!audio.valid.empty()) return audio.valid.front();

    if (!video_path) {
        throw ClipwellError(std::string(AUDIO_DOWNLOAD_FAILED_MESSAGE) +
                            (download_error ? "：" + *download_error : ""));
    }
    report(progress_callback, ProgressStage::extracting);
    _extract_audio_wav(*video_path, work_dir / "audio.wav", cancel_check);
    _raise_if_cancelled(cancel_check);

    audio = _inspect_audio_media(work_dir);
    remove_all_quietly(audio.invalid);
    if (audio.valid.empty()) throw ClipwellError(NO_VALID_AUDIO_MESSAGE);
    // Sent after the extracted file has passed inspection, so a listener does not see "finished"
    // for an extraction that gave nothing usable.
    report(progress_callback, ProgressStage::finished);
    return audio.valid.front();
}

// Returns the video and the audio path, in that order. A complete video from an earlier call skips
// the stream download and the muxing, and it can also supply the audio if that is missing.
std::pair<fs::path, fs::path> _ensure_split_media(const std::string& url, const fs::path& work_dir,
                                                  const Json& raw_info,
                                                  const ExtractorOptions& common_options,
                                                  const DownloadProgress& video_progress,
                                                  const DownloadProgress& audio_progress,
                                                  const CancellationCheck& cancel_check) {
    const std::optional<double> expected = expected_duration(&raw_info);
    std::vector<fs::path> complete = _complete_video_files(work_dir);
    discard_cut(complete, expected);
    if (!complete.empty()) {
        fs::path audio = _ensure_audio_media(url, work_dir, raw_info, common_options, complete.front(),
                                             audio_progress, cancel_check);
        return {complete.front(), std::move(audio)};
    }
    const fs::path source =
        _ensure_split_video_stream(url, work_dir, common_options, video_progress, cancel_check, &raw_info);
    // No video is offered for extraction, as the source stream has no sound; here the audio has to
    // come from a file on disk or a download.
    fs::path audio = _ensure_audio_media(url, work_dir, raw_info, common_options, std::nullopt,
                                         audio_progress, cancel_check);
    const fs::path target =
        _mux_video_and_audio(source, audio, work_dir / "video.mp4", video_progress, cancel_check);
    // Muxing can end without an error and still give a short file, so the result is measured
    // before the source is given up. If it fails, a separate source and the audio stay on disk,
    // and the next call can mux them again without downloading.
    if (auto cut = cut_short(target, expected)) {
        if (target != source) remove_quietly(target);
        throw incomplete_media_error(*cut);
    }
    // The comparison protects the result when muxing returned the source path itself.
    if (source != target) remove_quietly(source);
    remove_all_quietly(_video_source_files(work_dir));
    return {target, std::move(audio)};
}

}  // namespace

VideoMetadata download_video_and_audio(const std::string& url, const fs::path& work_dir,
                                       const MediaDownloadOptions& options) {
    const CancellationCheck& cancel_check = options.cancel_check;
    const std::optional<Json>& raw_info = options.raw_info;
    const std::string address = normalize_video_url(url);
    _raise_if_cancelled(cancel_check);
    fs::create_directories(work_dir);

    std::optional<VideoMetadata> record = options.metadata;
    // An empty record is treated like an absent one, so it triggers a read of the page.
    Json info = raw_info && !raw_info->empty() ? *raw_info : Json::object();
    if (!record || info.empty()) {
        auto [read_metadata, read_info] = extract_video_metadata(address, options.access);
        // One read fills whichever of the two is missing; what the caller supplied is kept.
        if (!record) record = std::move(read_metadata);
        if (info.empty()) info = std::move(read_info);
    }
    _raise_if_cancelled(cancel_check);
    // Written before the media downloads, so the metadata is on disk even if one of them fails or
    // is cancelled.
    write_metadata_json(work_dir, *record);

    const ExtractorOptions common = _download_options(options.access);
    const DownloadProgress video_reports = tagged(options.progress_callback, MediaKind::video);
    const DownloadProgress audio_reports = tagged(options.progress_callback, MediaKind::audio);
    if (_has_separate_media_streams(info)) {
        _ensure_split_media(address, work_dir, info, common, video_reports, audio_reports, cancel_check);
    } else {
        const fs::path video =
            _ensure_video_media(address, work_dir, common, video_reports, cancel_check, &info);
        // The finished video is passed along so that the audio can be extracted from it when the
        // site offers no separate audio or its download fails.
        _ensure_audio_media(address, work_dir, info, common, video, audio_reports, cancel_check);
    }
    return *record;
}

VideoMetadata download_source(const std::string& url, const fs::path& work_dir, const SourceAccess& access,
                              const CancellationCheck& cancel_check,
                              std::optional<std::pair<VideoMetadata, Json>> already_read) {
    const std::string address = normalize_video_url(url);
    fs::create_directories(work_dir);
    auto [metadata, info] =
        already_read ? std::move(*already_read) : extract_video_metadata(address, access, cancel_check);
    write_metadata_json(work_dir, metadata);

    if (const auto language = pick_subtitle_language(info)) {
        ExtractorOptions options = _download_options(access);
        options.set("outtmpl", output_template(work_dir, "subtitle.%(ext)s"));
        options.set("skip_download", true);
        const auto subtitles = info.find("subtitles");
        const auto captions = info.find("automatic_captions");
        // The two switches are decided independently: a language found in both tables turns both
        // on, and one found only under "automatic_captions" turns on just the second.
        options.set("writesubtitles",
                    subtitles != info.end() && subtitles->is_object() && subtitles->contains(*language));
        options.set("writeautomaticsub",
                    captions != info.end() && captions->is_object() && captions->contains(*language));
        options.set("subtitleslangs", std::vector<std::string>{*language});
        options.set("subtitlesformat", std::string("vtt/best"));
        try {
            // No info record is handed over, so the extractor works from the address for this run.
            _download_with_extractor(address, options, cancel_check);
        } catch (const DownloadCancelled&) {
            throw;
        } catch (const std::exception&) {
            // A subtitle is a bonus: without one the transcript comes from speech.
        }
    }
    // Both records go along, so a non-empty info record spares a second metadata read. The address
    // is normalised again there, which means normalize_video_url must accept its own result.
    return download_video_and_audio(address, work_dir,
                                    {.access = access,
                                     .cancel_check = cancel_check,
                                     .metadata = std::move(metadata),
                                     .raw_info = std::move(info)});
}

}  // namespace clipwell
