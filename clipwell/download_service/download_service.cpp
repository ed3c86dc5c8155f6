/*
 * Checks a request, prepares its output folder and sends it down one of three roads: a single
 * video, a collection or a local media file. execute_download normalizes the request and gives it
 * to a RequestRunner, which calls the core operations in order and turns their progress reports
 * into percentages and labels for the callbacks. When a road fails, folders made for the task are
 * taken away again if still empty, and failures caused by browser cookies leave as their own error
 * types. The folder check can also run alone, and an image retake bypasses the runner.
 */
#include "clipwell/download_service/download_service.h"
#include "clipwell/download_service/download_service_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "clipwell/acquisition/extractor_errors.h"
#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/download_service/article_steps.h"
#include "clipwell/download_service/source_hints.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/media/audio_extraction_internal.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "clipwell/transcription/current_transcript.h"
#include "clipwell/transcription/model_files.h"

namespace clipwell::download_service {

using detail::_download_label;
using detail::_percent;

using clipwell::ClipwellError;
using clipwell::ProgressStatus;
using clipwell::collection::EpisodeEntry;
namespace fs = std::filesystem;

// A lambda called on the spot lets the object be const although its fields are set one by one;
// fields not named here keep Config's defaults. The download notice and the transcription both
// read this object, so the model announced is the model used.
const clipwell::Config GUI_TRANSCRIPTION_CONFIG = [] {
    clipwell::Config config;
    config.whisper_model = "large-v3-turbo";
    config.whisper_device = "cpu";
    config.whisper_compute_type = "int8";
    return config;
}();

// Goes through UTF-8 explicitly because building a path from a plain std::string would read the
// bytes in the system's code page on Windows. It trims for itself, so it also works on a request
// that execute_download has not normalized.
fs::path DownloadRequest::source_path() const {
    return clipwell::path_from_utf8(clipwell::strip(source));
}

LogCallback default_log_callback() {
    return [](const std::string& line) { std::cout << line << std::endl; };
}

namespace {

// done × 100 / total, halves to even; 100 when there is nothing to do.
int _overall_percent(long long done, long long total);

// One decimal whatever the user's locale: "12.3".
std::string one_decimal(double value) {
    // Rounds to whole tenths first and prints them as integers, so a carry reaches the whole part:
    // 9.96 becomes 100 tenths and reads "10.0". Negative values count as 0.
    const auto tenths = static_cast<long long>(std::llround(std::max(value, 0.0) * 10));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string remaining_time(double seconds) {
    // Rounding comes before the choice of unit: 59.6 seconds becomes 60 and reads "1 分 0 秒"
    // instead of "60 秒". From an hour on the seconds are dropped, so 3725 reads "1 小时 2 分".
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    if (whole < 60) return "剩余 " + std::to_string(whole) + " 秒";
    if (whole < 3600)
        return "剩余 " + std::to_string(whole / 60) + " 分 " + std::to_string(whole % 60) + " 秒";
    return "剩余 " + std::to_string(whole / 3600) + " 小时 " + std::to_string(whole % 3600 / 60) + " 分";
}

// " · 12.3/33.0 MB · 2.1 MB/s · 剩余 10 秒", each part only when the extractor reports it.
std::string transfer_details(const ProgressStatus& status) {
    std::string details;
    const std::optional<double> done = status.downloaded_bytes;
    const std::optional<double> total = status.expected_total();
    constexpr double MB = 1024.0 * 1024.0;
    if (done && total && *total > 0) {
        // The total picks the unit for both numbers, which keeps them comparable: 512 MB of 2 GB
        // reads "0.5/2.0 GB".
        const bool large = *total >= 1024 * MB;
        const double unit = large ? 1024 * MB : MB;
        details +=
            " · " + one_decimal(*done / unit) + "/" + one_decimal(*total / unit) + (large ? " GB" : " MB");
    }
    if (const auto speed = status.speed; speed && *speed > 0) {
        details += *speed >= MB ? " · " + one_decimal(*speed / MB) + " MB/s"
                                : " · " + one_decimal(*speed / 1024) + " KB/s";
    }
    if (const auto eta = status.eta; eta && *eta >= 0) details += " · " + remaining_time(*eta);
    return details;
}

// "下载语音识别模型 37% · 312.0/874.0 MB · 5.2 MB/s · 剩余 1 分 50 秒", as a video's download reads.
std::pair<int, std::string> model_download_label(const clipwell::TransferProgress& progress) {
    // An unreported total becomes 0, which gives 0 percent and, further down, leaves the size part
    // out of the label. The division cuts off rather than rounds, so 999 of 1000 bytes stays at 99
    // and 100 waits for the last byte.
    const auto total = progress.total.value_or(0);
    const int percent = total > 0 ? static_cast<int>(progress.received * 100 / total) : 0;
    ProgressStatus status{.downloaded_bytes = static_cast<double>(progress.received)};
    if (total > 0) status.total_bytes = static_cast<double>(total);
    if (progress.bytes_per_second > 0) status.speed = progress.bytes_per_second;
    status.eta = progress.seconds_left;
    return {percent, "下载语音识别模型 " + std::to_string(percent) + "%" + transfer_details(status)};
}

// A leading "~" means the user's home directory; the result is absolute with symbolic links resolved.
fs::path absolute_output_root(const fs::path& output_dir) {
    // The "~" has to be expanded first, or absolute() would put the working directory in front of
    // it. weakly_canonical accepts a path whose last parts do not exist yet, as with a new output
    // folder.
    return fs::weakly_canonical(fs::absolute(clipwell::expand_user(output_dir)));
}

// Declared ahead because create_output_root also needs it, to undo its own work when the write
// check fails.
void remove_empty_created_folders(const fs::path& root, const fs::path& outermost);

// Why a folder could not be made, in plain words.
std::string folder_failure_reason(const std::error_code& error) {
    // An unset code arrives here when creation reported no error and the path is still not a
    // directory; that is read as a file standing in the way.
    if (!error || error == std::errc::not_a_directory || error == std::errc::file_exists) {
        return "路径上有一个同名的文件，不是文件夹";
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "没有写入权限";
    if (error == std::errc::read_only_file_system) return "磁盘是只读的";
    if (error == std::errc::no_space_on_device) return "磁盘空间不足";
    if (error == std::errc::filename_too_long) return "路径太长";
    // Where the system keeps its own files (/proc, say) nothing may be made.
    if (error == std::errc::no_such_file_or_directory) return "这个位置不能创建文件夹";
    return "系统拒绝创建（错误代码 " + std::to_string(error.value()) + "）";
}

// Returns the outermost directory this call created (empty when the root existed), so that a task failing
// before it wrote anything can take its empty folders away again.
fs::path create_output_root(const fs::path& root) {
    fs::path created;
    // Climbs until it meets something that exists and remembers the last missing path. For
    // /data/a/b with only /data present, created ends as /data/a. The top of a file system is its
    // own parent, so the loop needs the extra break to end there.
    for (fs::path missing = root; !missing.empty() && !fs::exists(missing); missing = missing.parent_path()) {
        created = missing;
        if (missing == missing.parent_path()) break;
    }
    std::error_code error;
    // The error_code form keeps the reason at hand for the message, where the throwing form would
    // leave with the system's wording.
    fs::create_directories(root, error);
    if (error || !fs::is_directory(root)) {
        throw ClipwellError("无法使用保存目录“" + clipwell::path_to_utf8(root) + "”：" +
                            folder_failure_reason(error) + "。请选择另一个文件夹。");
    }
    // A folder that exists but cannot be written fails only at the first file, after the site was asked.
    const fs::path probe = root / ".clipwell-write-check";
    // The temporary stream creates the file and is closed again as soon as the condition is
    // evaluated, so the removal below does not meet an open file, which Windows would refuse to
    // delete.
    if (!std::ofstream(probe)) {
        remove_empty_created_folders(root, created);
        throw ClipwellError("无法使用保存目录“" + clipwell::path_to_utf8(root) +
                            "”：没有写入权限。请选择一个你有权限写入的文件夹。");
    }
    fs::remove(probe, error);
    return created;
}

// Removes the folders from `root` up to `outermost` that are still empty; anything written keeps them.
void remove_empty_created_folders(const fs::path& root, const fs::path& outermost) {
    // Empty means the task created nothing: a folder that was there before stays, even if it is
    // empty.
    if (outermost.empty()) return;
    for (fs::path folder = root;; folder = folder.parent_path()) {
        std::error_code error;
        // The first folder that is not empty or cannot be removed ends the climb, since its
        // parents then hold at least that folder. fs::remove refuses a directory with contents, so
        // a file that appears after the is_empty check is kept as well.
        if (!fs::is_empty(folder, error) || error || !fs::remove(folder, error)) return;
        if (folder == outermost || folder == folder.parent_path()) return;
    }
}

// A failure's message is written for the user; the words it was made from (the extractor's, say) go to the
// log, where whoever helps the user can read them, without the advice meant for the extractor's developers.
void log_original_words(const std::exception_ptr& error, const LogCallback& log) {
    // The chain runs from the error itself to its causes: entry 0 is the message the user sees
    // anyway, entry 1 the one it was made from.
    std::vector<std::string> chain;
    try {
        clipwell::walk_error_chain(error, [&](const std::exception& link) { chain.push_back(link.what()); });
    } catch (...) {
        // Logging the details is an extra; a problem while collecting them must not replace the
        // failure that is being reported.
        return;
    }
    // Nothing is logged when there is no cause or when it says the same as the message. Causes
    // further down are left out.
    if (chain.size() < 2 || chain[1] == chain[0]) return;
    const std::string words = clipwell::without_developer_advice(chain[1]);
    if (!words.empty()) log("[detail] 详细信息：" + words);
}

// The speech model is fetched on its first use; a person should know beforehand what comes, how big it is
// and where it goes. Sizes are those of the published files.
std::optional<std::string> model_download_notice(const clipwell::Config& config) {
    const std::string file_name =
        clipwell::whisper_model_file_name(config.whisper_model, config.whisper_compute_type);
    const fs::path directory = clipwell::whisper_model_dir();
    std::error_code error;
    // An error while looking counts as a missing file, so the notice is then shown. It is only
    // text and does not decide whether a download happens.
    if (fs::is_regular_file(directory / file_name, error)) return std::nullopt;
    const std::string size = file_name == "ggml-large-v3-turbo-q8_0.bin" ? "约 874 MB" : "数百 MB";
    return "首次提取文字需要先下载语音识别模型 " + config.whisper_model + "（" + file_name + "，" + size +
           "），保存到 " + clipwell::path_to_utf8(directory) + "；下载期间可随时取消，下次会重新开始下载。";
}

// Runs one validated request down its road: a single video or a collection.
class RequestRunner {
  public:
    // All three are held by reference and must outlive the runner; execute_download keeps them
    // alive for the whole call.
    RequestRunner(const DownloadRequest& request, const DownloadCallbacks& callbacks,
                  const CoreOperations& operations)
        : request_(request), callbacks_(callbacks), operations_(operations) {}

    DownloadResult single_download() {
        callbacks_.log("[download] 读取视频信息");
        // Asked before the first request goes out, so a task cancelled while it waited does not
        // contact the site.
        clipwell::_raise_if_cancelled(callbacks_.cancel_check);
        const clipwell::SourceAccess access{.cookies_from_browser = request_.cookies_from_browser};
        auto [metadata, info] =
            operations_.extract_video_metadata(request_.source, access, callbacks_.cancel_check);
        // The folder is derived from the metadata, which is why the page has to be read before
        // anything can be stored.
        const fs::path work_dir = operations_.resolve_output_work_dir(request_.output_dir, metadata);
        // Copied because metadata is moved into the download options below. The progress callback
        // refers to this copy, and the later steps use it too.
        const std::string title = metadata.title;
        callbacks_.log("[download] " + title);
        callbacks_.overall_progress(0, "处理 0/1");

        // What the page read returned is handed on with the options. metadata and info are moved
        // from after this call, so later steps must use the returned record, as the article does.
        const clipwell::VideoMetadata stored = operations_.download_video_and_audio(
            request_.source, work_dir,
            {
                .access = access,
                .progress_callback =
                    [this, &title](const ProgressStatus& status) {
                        callbacks_.current_progress(_percent(status), _download_label(status, title));
                    },
                .cancel_check = callbacks_.cancel_check,
                .metadata = std::move(metadata),
                .raw_info = std::move(info),
            });
        if (request_.transcribe) {
            // A rerun of a finished video reuses its media; its transcript is kept too unless the media is
            // newer.
            if (const auto current = clipwell::current_transcript(work_dir)) {
                callbacks_.log("[transcribe] 复用已有文字稿：" +
                               clipwell::path_to_utf8(fs::absolute(*current)) +
                               "（如需重新生成，删除它后再次开始）");
            } else {
                transcribe(work_dir, title);
            }
        }

        std::optional<fs::path> article;
        if (request_.article) {
            article = write_video_article(*request_.article,
                                          article_video(work_dir, stored, std::nullopt, true), callbacks_);
        }
        // The article is built with retitle on and may end up in a folder other than work_dir, so
        // the folder reported is the one article.md is really in.
        return finished(article ? article->parent_path() : work_dir, title, article);
    }

    DownloadResult collection_download() {
        const clipwell::collection::CollectionOptions options{
            .url = request_.source,
            .output_dir = request_.output_dir,
            .cookies_from_browser = request_.cookies_from_browser,
            .proxy = std::nullopt,
            .start = request_.start,
            .limit = request_.limit,
            .retries = request_.retries,
            .delay = request_.delay,
            .list_only = false,
        };
        clipwell::collection::CollectionCallbacks run_callbacks{
            .log_callback = callbacks_.log,
            .video_progress_callback =
                [this](const EpisodeEntry& entry, const ProgressStatus& status) {
                    // Episodes share one progress line, so the label carries the episode's number
                    // and title to tell them apart.
                    callbacks_.current_progress(_percent(status), _download_label(status, item_title(entry)));
                },
            .overall_progress_callback =
                [this](long long done, long long total) {
                    callbacks_.overall_progress(_overall_percent(done, total),
                                                "处理 " + std::to_string(done) + "/" + std::to_string(total));
                },
            .cancel_check = callbacks_.cancel_check,
        };
        // Set only when text was asked for; the pair that transcribe() returns, transcript and
        // subtitle, goes back to the collection run.
        if (request_.transcribe) {
            run_callbacks.transcribe_callback = [this](const fs::path& work_dir, const EpisodeEntry& entry) {
                return transcribe(work_dir, item_title(entry));
            };
        }
        const auto outcome = operations_.execute_collection_download(options, run_callbacks);
        // The run's counts are passed on as they are, so a normal return does not mean that each
        // episode succeeded: callers have to look at failed. The article field stays empty on this
        // road.
        return DownloadResult{
            .output_dir = fs::absolute(outcome.output_dir),
            .completed = static_cast<int>(outcome.completed),
            .failed = static_cast<int>(outcome.failed),
            .skipped = static_cast<int>(outcome.skipped),
        };
    }

    DownloadResult local_transcription() {
        const fs::path media = request_.source_path();
        const std::string title = clipwell::path_to_utf8(media.stem());
        callbacks_.log("[transcribe] 本地文件：" + clipwell::path_to_utf8(media));
        clipwell::_raise_if_cancelled(callbacks_.cancel_check);
        const fs::path work_dir =
            request_.output_dir / clipwell::path_from_utf8(clipwell::local_video_id(media));
        callbacks_.overall_progress(0, "处理 0/1");
        // Both checks stand before the folder is created, so a file that cannot be used leaves no
        // task directory behind.
        const clipwell::StreamTypes streams = local_media_streams(media);
        require_frames_for_images(media, streams);
        // Has to be noted before the next line, after which a new folder and one from an earlier
        // run look the same.
        const bool created = !fs::exists(work_dir);
        fs::create_directories(work_dir);
        try {
            return transcribe_local(media, streams, work_dir, title);
        } catch (...) {
            // The same path given twice limits the removal to this one folder; those above it are
            // execute_download's to clean up. A folder from an earlier run is left alone.
            if (created) remove_empty_created_folders(work_dir, work_dir);
            throw;
        }
    }

  private:
    // The streams of a local file; a file without sound is refused in plain words before anything is created.
    static clipwell::StreamTypes local_media_streams(const fs::path& media) {
        const std::string name = clipwell::path_to_utf8(media.filename());
        clipwell::StreamTypes streams;
        try {
            streams = clipwell::_media_stream_types(media);
        } catch (const clipwell::DownloadCancelled&) {
            // Passed through untouched, so that the broader handler below cannot report a
            // cancelled task as a damaged file.
            throw;
        } catch (const std::exception&) {
            // The original error travels along as the cause, from which log_original_words later
            // takes the technical wording for the log.
            throw ClipwellError(
                "无法读取“" + name +
                    "”：它不是视频或音频文件，或者文件已损坏。请选择一个能播放的视频或音频文件。",
                std::current_exception());
        }
        if (streams.count("audio") == 0) {
            throw ClipwellError("“" + name + "”里没有声音，无法提取文字。请选择一个有声音的视频或音频文件。");
        }
        return streams;
    }

    // Images come from the picture: a sound-only file cannot illustrate its article.
    void require_frames_for_images(const fs::path& media, const clipwell::StreamTypes& streams) const {
        if (request_.article && request_.article->images > 0 && streams.count("video") == 0) {
            throw ClipwellError("“" + clipwell::path_to_utf8(media.filename()) +
                                "”没有画面，无法截取配图。请把配图数量设为 0，或选择一个视频文件。");
        }
    }

    DownloadResult transcribe_local(const fs::path& media, const clipwell::StreamTypes& streams,
                                    const fs::path& work_dir, const std::string& title) {
        // An audio file is transcribed as it is; a video gives its sound to audio.wav first.
        fs::path audio = media;
        if (!clipwell::is_standalone_audio(streams)) {
            callbacks_.current_progress(0, title + "：正在从视频提取音频");
            audio = work_dir / "audio.wav";
            // The cancellation check goes along because a long video can keep the extraction busy
            // for a while.
            clipwell::_extract_audio_wav(media, audio, callbacks_.cancel_check);
        }
        // Runs whatever request_.transcribe says, since text is what this road is for, and without
        // single_download's look for a transcript to reuse.
        transcribe(work_dir, title, audio);

        std::optional<fs::path> article;
        if (request_.article) {
            // The window finds a local file's folder by its name: the article leaves it where it is.
            const clipwell::VideoMetadata metadata = clipwell::local_metadata(media);
            clipwell::write_metadata_json(work_dir, metadata);
            // A sound-only file gets no frame source. If images were wanted for it,
            // require_frames_for_images has already refused the request.
            const std::optional<fs::path> frames =
                streams.count("video") ? std::optional(media) : std::nullopt;
            article = write_video_article(*request_.article, article_video(work_dir, metadata, frames, false),
                                          callbacks_);
        }
        return finished(work_dir, title, article);
    }

    clipwell::TranscribedVideo article_video(const fs::path& work_dir,
                                             const clipwell::VideoMetadata& metadata,
                                             const std::optional<fs::path>& frames, bool retitle) const {
        // Read without a test: callers must have checked that request_.article is set, as both
        // roads do.
        const ArticleRequest& article = *request_.article;
        return {.work_dir = work_dir,
                .output_root = request_.output_dir,
                .metadata = metadata,
                .image_count = article.images,
                .category = article.category,
                .tags = article.tags,
                .screenshot_source = frames,
                .retitle = retitle};
    }

    DownloadResult finished(const fs::path& work_dir, const std::string& title,
                            const std::optional<fs::path>& article) {
        // Common ending of the single and local roads, which handle exactly one item; both bars
        // are set to 100 whatever the last step reported.
        callbacks_.current_progress(100, title + "：已完成");
        callbacks_.overall_progress(100, "处理 1/1");
        const fs::path absolute_work_dir = fs::absolute(work_dir);
        callbacks_.log("输出目录：" + clipwell::path_to_utf8(absolute_work_dir));
        return DownloadResult{.output_dir = absolute_work_dir, .completed = 1, .article = article};
    }

    static std::string item_title(const EpisodeEntry& entry) {
        return "第 " + std::to_string(entry.episode) + " 集 " + entry.title;
    }

    // (transcript.txt, transcript.srt)
    std::pair<fs::path, fs::path> transcribe(const fs::path& work_dir, const std::string& title,
                                             const std::optional<fs::path>& media_path = std::nullopt) {
        callbacks_.log("[transcribe] 提取文字：" + title);
        // Asked again for each video, so in a collection the notice stops once the model file is
        // in place.
        if (const auto notice = model_download_notice(GUI_TRANSCRIPTION_CONFIG)) {
            callbacks_.log("[transcribe] " + *notice);
            callbacks_.current_progress(0, "准备下载语音识别模型 " + GUI_TRANSCRIPTION_CONFIG.whisper_model);
        }
        // The callbacks refer to title and must not be called after this returns: on the
        // collection road title is a temporary that lives only as long as this call.
        const fs::path transcript = operations_.transcribe_source(
            work_dir, GUI_TRANSCRIPTION_CONFIG,
            {
                .media_path = media_path,
                .progress_callback =
                    [this, &title](int percent) {
                        callbacks_.current_progress(percent,
                                                    title + "：文字提取 " + std::to_string(percent) + "%");
                    },
                .log_callback = callbacks_.log,
                .cancel_check = callbacks_.cancel_check,
                .model_download_progress =
                    [this](const clipwell::TransferProgress& progress) {
                        const auto [percent, label] = model_download_label(progress);
                        callbacks_.current_progress(percent, label);
                    },
            });
        // The operation returns the text's path alone; the subtitle's is put together here, so the
        // name has to match the file the transcription writes.
        const fs::path subtitle = work_dir / "transcript.srt";
        callbacks_.log("[transcribe] 文字稿已保存：" + clipwell::path_to_utf8(fs::absolute(transcript)));
        return {transcript, subtitle};
    }

    const DownloadRequest& request_;
    const DownloadCallbacks& callbacks_;
    const CoreOperations& operations_;
};

// Empty members of a caller's record behave like the defaults.
DownloadCallbacks complete_callbacks(const std::optional<DownloadCallbacks>& given) {
    // Calling an empty std::function throws std::bad_function_call. Filling the gaps once here
    // lets the rest of the code call each callback without testing it.
    DownloadCallbacks callbacks = given.value_or(DownloadCallbacks{});
    const DownloadCallbacks defaults;
    if (!callbacks.log) callbacks.log = defaults.log;
    if (!callbacks.current_progress) callbacks.current_progress = defaults.current_progress;
    if (!callbacks.overall_progress) callbacks.overall_progress = defaults.overall_progress;
    if (!callbacks.cancel_check) callbacks.cancel_check = defaults.cancel_check;
    return callbacks;
}

}  // namespace

int detail::_percent(const ProgressStatus& status) {
    // Comes before the sizes are looked at, so a finished transfer shows 100 even when its size
    // was never reported.
    if (status.stage == clipwell::ProgressStage::finished) return 100;
    const std::optional<double> downloaded = status.downloaded_bytes;
    const std::optional<double> total = status.expected_total();
    if (!downloaded || !total || *total <= 0) return 0;
    const double ratio = *downloaded * 100.0 / *total;
    // A NaN size passes the test above, because comparing NaN with 0 is false, and it would pass
    // through clamp as well.
    if (std::isnan(ratio)) return 0;
    // The inner clamp keeps huge or infinite ratios within what the integer rounding can hold, the
    // outer one cuts to the valid range: 120 of 100 bytes goes from 120 to 101 to 100.
    return static_cast<int>(std::clamp(clipwell::round_half_even(std::clamp(ratio, -1.0, 101.0)),
                                       std::int64_t{0}, std::int64_t{100}));
}

std::string detail::_download_label(const ProgressStatus& status, const std::string& title) {
    using clipwell::ProgressStage;
    const std::string kind = status.media_kind == clipwell::MediaKind::audio ? "音频" : "视频";
    if (status.stage == ProgressStage::extracting) return title + "：正在从视频提取音频";
    if (status.stage == ProgressStage::muxing) return title + "：正在合并音视频";
    if (status.stage == ProgressStage::finished) return title + "：" + kind + "下载完成，正在校验";
    // 0 also stands for an unknown size, so without a usable total the label falls through to the
    // plain text below, with no figures, speed or remaining time.
    if (const int percent = _percent(status); percent != 0) {
        return title + "：" + kind + " " + std::to_string(percent) + "%" + transfer_details(status);
    }
    return title + "：正在下载" + kind;
}

namespace {

int _overall_percent(long long done, long long total) {
    if (total == 0) return 100;
    // Exact integer rounding: 1 of 8 is 12.5 and must give 12, 3 of 8 gives 38.
    const long long scaled = done * 100;
    long long quotient = scaled / total;
    const long long twice_remainder = 2 * (scaled % total);
    // Rounds up past the half, and at the half only from an odd quotient. 2 of 3 gives 200 / 3 =
    // 66 with remainder 2, and 4 > 3 makes it 67. 3 of 8 gives 37 with remainder 4, exactly half,
    // and the odd 37 becomes 38.
    if (twice_remainder > total || (twice_remainder == total && quotient % 2 != 0)) ++quotient;
    return static_cast<int>(quotient);
}

}  // namespace

std::optional<std::string> output_root_problem(const fs::path& output_dir) {
    try {
        const fs::path root = absolute_output_root(output_dir);
        // Creation is the inner call and runs first. Going through the real steps gives the answer
        // a download would get, and folders made for the test are removed at once.
        remove_empty_created_folders(root, create_output_root(root));
    } catch (const ClipwellError& error) {
        return error.what();
    } catch (const fs::filesystem_error&) {
        // The path calls used without an error_code throw this type; the message names the folder
        // as it was typed, since the absolute form may not exist yet.
        return "无法使用保存目录“" + clipwell::path_to_utf8(output_dir) + "”。请选择另一个文件夹。";
    }
    return std::nullopt;
}

DownloadResult execute_download(const DownloadRequest& request,
                                const std::optional<DownloadCallbacks>& callbacks,
                                const CoreOperations& operations) {
    const DownloadCallbacks active = complete_callbacks(callbacks);

    const std::string source = clipwell::strip(request.source);
    if (source.empty()) throw ClipwellError("请输入视频地址或分享文案。");
    if (request.mode != DownloadMode::single && request.mode != DownloadMode::collection &&
        request.mode != DownloadMode::local) {
        // Only a value cast from outside the enumeration gets here.
        throw ClipwellError("未知下载模式：" + std::to_string(static_cast<int>(request.mode)));
    }
    if (request.start < 1) throw ClipwellError("合集起始集数必须大于 0。");
    if (request.limit && *request.limit < 1) throw ClipwellError("合集下载数量必须大于 0。");

    // The caller's request stays as it was; the runner sees only this copy, with a trimmed source
    // and an absolute output folder.
    DownloadRequest normalized = request;
    normalized.source = source;
    if (request.mode == DownloadMode::local) {
        std::error_code error;
        if (!fs::is_regular_file(normalized.source_path(), error))
            throw ClipwellError("找不到本地文件：" + source);
        // An absolute path with links resolved no longer depends on the working directory, and a
        // file reached through a link gets the same path as the file itself.
        normalized.source =
            clipwell::path_to_utf8(fs::weakly_canonical(fs::absolute(normalized.source_path())));
    } else if (const auto hint = source_hint(request.mode, source)) {
        throw ClipwellError(*hint);
    }
    normalized.output_dir = absolute_output_root(request.output_dir);
    // The checks of the request stand above this line, so one that is refused leaves no folder
    // behind.
    const fs::path created = create_output_root(normalized.output_dir);

    active.current_progress(0, "等待下载");
    active.overall_progress(0, "尚未开始");

    RequestRunner runner(normalized, active, operations);
    try {
        switch (normalized.mode) {
            case DownloadMode::local:
                return runner.local_transcription();
            case DownloadMode::single:
                return runner.single_download();
            case DownloadMode::collection:
                return runner.collection_download();
        }
        // Not reached, because the mode check above lets only these three values through.
        throw std::logic_error("unreachable download mode");
    } catch (const clipwell::DownloadCancelled&) {
        // This error and the two cookie errors below already say what happened. They leave
        // unchanged, past the last handler's search for a cookie problem and its log line.
        remove_empty_created_folders(normalized.output_dir, created);
        throw;
    } catch (const clipwell::BrowserCookieLocked&) {
        remove_empty_created_folders(normalized.output_dir, created);
        throw;
    } catch (const clipwell::BrowserCookieUnreadable&) {
        remove_empty_created_folders(normalized.output_dir, created);
        throw;
    } catch (...) {
        remove_empty_created_folders(normalized.output_dir, created);
        const std::exception_ptr error = std::current_exception();
        // A failure of the extractor may really be a cookie database that the browser holds
        // locked, or one that cannot be read. Either is thrown as its own type, so a caller can
        // catch it by that type, with the original error attached as the cause.
        if (auto locked = clipwell::browser_cookie_lock_error(error, normalized.cookies_from_browser)) {
            locked->set_cause(error);
            throw *locked;
        }
        if (auto unreadable = clipwell::browser_cookie_read_error(error, normalized.cookies_from_browser)) {
            unreadable->set_cause(error);
            throw *unreadable;
        }
        log_original_words(error, active.log);
        // A bare throw passes on the original object with its full type; throwing a caught
        // reference would copy it and could cut it down to the base.
        throw;
    }
}

DownloadResult execute_image_retake(const ImageRetakeRequest& request,
                                    const std::optional<DownloadCallbacks>& callbacks) {
    // The work directory comes with the request, so no output root is created or cleaned up here,
    // and errors pass to the caller without the cookie translation or the detail log.
    return retake_article_image(request, complete_callbacks(callbacks));
}

}  // namespace clipwell::download_service
