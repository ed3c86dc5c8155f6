#include "clipwell/collection/run.h"
#include "clipwell/collection/run_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include "clipwell/acquisition/download.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/collection/clients.h"
#include "clipwell/collection/manifest.h"
#include "clipwell/collection/manifest_internal.h"
#include "clipwell/collection/platforms.h"
#include "clipwell/collection/prefetch.h"
#include "clipwell/foundation/console_interrupt.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/private_temp_dir.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/text.h"
#include "clipwell/foundation/url.h"
#include "clipwell/media/media_files.h"
#include "clipwell/platform/file_lock.h"
#include "clipwell/platform/files.h"
#include "clipwell/transcription/transcript.h"

namespace clipwell::collection {

namespace fs = std::filesystem;
using clipwell::ClipwellError;
using clipwell::DownloadCancelled;
using clipwell::platform::FileLock;

namespace {

constexpr const char* CANCELLED_ERROR = "用户取消";
constexpr const char* CONSOLE_INTERRUPT_ERROR = "用户中断";

// The caller's check, and Ctrl+C on the console when a front end listens for it.
clipwell::CancellationCheck with_console_interrupt(const clipwell::CancellationCheck& cancel_check) {
    return [cancel_check] {
        return clipwell::console_interrupt_requested() || (cancel_check && cancel_check());
    };
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An episode's number as the log has always given it: nothing for a zero one.
std::string episode_text(const EpisodeEntry& entry) {
    return entry.episode == 0 ? "" : std::to_string(entry.episode);
}

std::string relative_text(const fs::path& file, const fs::path& base) {
    fs::path relative = file.lexically_relative(base);
    if (relative.empty()) relative = file;
    return clipwell::path_to_utf8(fs::path(relative.generic_u8string()));
}

std::string failure_text(const std::exception_ptr& failure) {
    return clipwell::error_message(failure, "未知错误");
}

// A stable tag of one collection directory, so that the temporary directories of its runs can be told from
// those of other collections.
std::string directory_tag(const fs::path& collection_dir) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : clipwell::path_to_utf8(collection_dir)) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Only the holder of a collection's lock creates temporary directories for it, so any that exist while we
// hold the lock were left by a run that was killed before it could remove them: their cookies go now.
void remove_abandoned_temp_dirs(const std::string& prefix) {
    std::error_code error;
    const fs::path root = fs::temp_directory_path(error);
    if (error) return;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = clipwell::path_to_utf8(it->path().filename());
        if (name.rfind(prefix, 0) != 0) continue;
        std::error_code status_error;
        if (fs::symlink_status(it->path(), status_error).type() != fs::file_type::directory ||
            !clipwell::platform::owned_by_current_user(it->path())) {
            continue;
        }
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// An episode that failed before writing anything leaves no folder behind; a partial download stays for the
// next run to continue.
void remove_if_empty(const fs::path& work_dir) {
    std::error_code error;
    if (fs::is_directory(work_dir, error) && fs::is_empty(work_dir, error) && !error)
        fs::remove(work_dir, error);
}

// The media an episode left complete in its work directory.
struct CompletedMedia {
    std::filesystem::path video;
    std::filesystem::path audio;
};

std::optional<fs::path> _completed_video(const fs::path& work_dir) {
    try {
        return clipwell::find_screenshot_media(work_dir);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<CompletedMedia> _completed_media(const fs::path& work_dir) {
    const auto video = _completed_video(work_dir);
    if (!video) return std::nullopt;
    try {
        return CompletedMedia{*video, clipwell::find_audio_media(work_dir)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::pair<fs::path, fs::path>> _completed_transcript(const fs::path& work_dir) {
    const fs::path text = work_dir / clipwell::TRANSCRIPT_TXT_NAME;
    const fs::path subtitle = work_dir / "transcript.srt";
    for (const fs::path& file : {text, subtitle}) {
        std::error_code error;
        if (!fs::is_regular_file(file, error)) return std::nullopt;
        const auto size = fs::file_size(file, error);
        if (error || size == 0) return std::nullopt;
    }
    return std::make_pair(text, subtitle);
}

void _wait_with_cancel(double seconds, const clipwell::CancellationCheck& cancel_check) {
    using Clock = std::chrono::steady_clock;
    const auto slice = std::chrono::milliseconds(100);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (true) {
        clipwell::_raise_if_cancelled(cancel_check);
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(remaining, slice));
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// What one run's episode loop works with; its steps below take it whole.
struct EpisodeLoop {
    const ManifestRun& run;
    CollectionManifest& manifest;
    const std::vector<EpisodeEntry*>& entries;
    const CollectionCallbacks& callbacks;
    LogCallback log;
    clipwell::CancellationCheck check;
    WaitFunction wait;
    EpisodePrefetch prefetch{};
    // Entries before this position were already weighed as the target of a prefetch.
    std::size_t next_unweighed = 0;
    // When the last download began (a prefetch counts from when it may begin): the pause between videos also
    // separates downloads that overlap a transcription.
    std::optional<Clock::time_point> last_download_start{};
};

fs::path work_dir_of(const EpisodeLoop& loop, const EpisodeEntry& entry) {
    return loop.run.collection_dir / clipwell::path_from_utf8(entry.directory);
}

void save(const EpisodeLoop& loop) {
    save_manifest(loop.run.manifest_path, loop.manifest);
}

clipwell::DownloadProgress progress_of(const EpisodeLoop& loop, const EpisodeEntry& entry) {
    if (!loop.callbacks.video_progress_callback) return {};
    return [&loop, &entry](const clipwell::ProgressStatus& status) {
        loop.callbacks.video_progress_callback(entry, status);
    };
}

// The earliest moment the next download may begin: `--delay` after the previous one began.
Clock::time_point earliest_download_start(const EpisodeLoop& loop) {
    const Clock::time_point now = Clock::now();
    if (!loop.last_download_start) return now;
    const auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(loop.run.delay));
    return std::max(now, *loop.last_download_start + delay);
}

// While the entry at `position` is transcribed: the media of the next selected entry that has none start
// downloading on the second thread, unless a prefetch is already under way (one at a time). An entry that
// already has its media needs no download; the one after it may.
void start_prefetch(EpisodeLoop& loop, std::size_t position) {
    if (!loop.run.prefetch || loop.prefetch.target()) return;
    for (std::size_t next = std::max(position + 1, loop.next_unweighed); next < loop.entries.size(); ++next) {
        loop.next_unweighed = next + 1;
        const EpisodeEntry& entry = *loop.entries[next];
        const fs::path work_dir = work_dir_of(loop, entry);
        if (_completed_media(work_dir)) continue;
        const Clock::time_point not_before = earliest_download_start(loop);
        try {
            loop.prefetch.start({.url = entry.url,
                                 .work_dir = work_dir,
                                 .access = loop.run.access,
                                 .not_before = not_before});
            loop.last_download_start = not_before;
        } catch (const std::system_error&) {
            // No second thread to be had: the episode downloads at its turn, as without the prefetch.
        }
        return;
    }
}

// The download step of one attempt. The first attempt of a prefetched episode hands the prefetch's records
// on, so the step only checks the media in place by their streams.
CompletedMedia download_media(EpisodeLoop& loop, const EpisodeEntry& entry, const fs::path& work_dir,
                              std::optional<PrefetchedMedia>& prefetched) {
    fs::create_directories(work_dir);
    clipwell::MediaDownloadOptions options{
        .access = loop.run.access, .progress_callback = progress_of(loop, entry), .cancel_check = loop.check};
    if (prefetched) {
        options.metadata = std::move(prefetched->metadata);
        options.raw_info = std::move(prefetched->raw_info);
        prefetched.reset();
    } else {
        loop.last_download_start = Clock::now();
    }
    clipwell::download_video_and_audio(entry.url, work_dir, options);
    return CompletedMedia{clipwell::find_screenshot_media(work_dir), clipwell::find_audio_media(work_dir)};
}

// One attempt at the entry at `position`: media (unless present), transcript (when asked for), completed.
void attempt_episode(EpisodeLoop& loop, std::size_t position, std::optional<CompletedMedia>& media,
                     std::optional<PrefetchedMedia>& prefetched) {
    EpisodeEntry& entry = *loop.entries[position];
    const fs::path work_dir = work_dir_of(loop, entry);
    const fs::path& collection_dir = loop.run.collection_dir;
    if (!media) media = download_media(loop, entry, work_dir, prefetched);
    entry.video_file = relative_text(media->video, collection_dir);
    entry.audio_file = relative_text(media->audio, collection_dir);
    if (const TranscribeCallback& transcribe = loop.callbacks.transcribe_callback) {
        entry.status = STATUS_TRANSCRIBING;
        save(loop);
        start_prefetch(loop, position);
        const auto [transcript, subtitle] = transcribe(work_dir, entry);
        entry.transcript_file = relative_text(transcript, collection_dir);
        entry.subtitle_file = relative_text(subtitle, collection_dir);
    }
    entry.status = STATUS_COMPLETED;
    entry.error = "";
    save(loop);
}

// The attempts at one started entry; false when all of them failed (recorded as such).
bool run_attempts(EpisodeLoop& loop, std::size_t position, std::optional<CompletedMedia> media) {
    EpisodeEntry& entry = *loop.entries[position];
    const fs::path work_dir = work_dir_of(loop, entry);
    const std::string episode = episode_text(entry);
    // A prefetch is waited for at the episode's turn, never taken over: one download per directory.
    std::optional<PrefetchedMedia> prefetched =
        loop.prefetch.finish(work_dir, progress_of(loop, entry), loop.check);
    if (prefetched) loop.log("[collection] 第 " + episode + " 集的视频已提前下载");
    const int retries = loop.run.retries;
    std::string last_failure;
    for (int attempt = 1; attempt <= retries; ++attempt) {
        try {
            attempt_episode(loop, position, media, prefetched);
            return true;
        } catch (const DownloadCancelled&) {
            throw;
        } catch (...) {
            // Ctrl+C reaches the extractor too, which then fails on its own: that is the interrupt, not a
            // failure to retry.
            if (clipwell::console_interrupt_requested()) throw DownloadCancelled();
            prefetched.reset();
            last_failure = failure_text(std::current_exception());
            if (attempt < retries) {
                loop.log("[collection] 第 " + episode + " 集重试 " + std::to_string(attempt + 1) + "/" +
                         std::to_string(retries) + "：" + last_failure);
                loop.wait(std::min(attempt, 3), loop.check);
            }
        }
    }
    remove_if_empty(work_dir);
    entry.status = STATUS_FAILED;
    entry.error = clipwell::code_point_prefix(last_failure, FAILURE_TEXT_MAX_CHARS);
    save(loop);
    loop.log("[collection] 第 " + episode + " 集失败：" + last_failure);
    return false;
}

// Works on one entry that the skip rule did not skip; a cancellation is recorded on it and travels on.
bool run_episode(EpisodeLoop& loop, std::size_t position, std::optional<CompletedMedia> media) {
    EpisodeEntry& entry = *loop.entries[position];
    entry.status = media ? STATUS_TRANSCRIBING : STATUS_DOWNLOADING;
    entry.error = "";
    save(loop);
    loop.log("[collection] 第 " + episode_text(entry) + " 集：" + entry.title);
    try {
        return run_attempts(loop, position, std::move(media));
    } catch (const DownloadCancelled&) {
        // The download ahead stops first, so that nothing of this run is left running once the caller hears.
        loop.prefetch.stop();
        remove_if_empty(work_dir_of(loop, entry));
        entry.status = STATUS_INTERRUPTED;
        entry.error = clipwell::console_interrupt_requested() ? CONSOLE_INTERRUPT_ERROR : CANCELLED_ERROR;
        try {
            save(loop);
        } catch (const std::exception&) {
            // The stored "downloading" or "transcribing" is turned into a resumable state by the next run;
            // the cancellation itself must still reach the caller.
        }
        throw;
    }
}

}  // namespace

EpisodeCounts download_manifest_videos(const ManifestRun& run, CollectionManifest& manifest,
                                       const std::vector<EpisodeEntry*>& entries,
                                       const CollectionCallbacks& callbacks) {
    EpisodeLoop loop{.run = run,
                     .manifest = manifest,
                     .entries = entries,
                     .callbacks = callbacks,
                     .log = clipwell::log_or_print(callbacks.log_callback),
                     .check = with_console_interrupt(callbacks.cancel_check),
                     .wait = callbacks.wait ? callbacks.wait : WaitFunction(_wait_with_cancel),
                     .prefetch = EpisodePrefetch(callbacks.prefetch_thread)};
    const auto report = [&](long long done, long long total) {
        if (callbacks.overall_progress_callback) callbacks.overall_progress_callback(done, total);
    };

    EpisodeCounts counts;
    long long processed = 0;
    const auto total = static_cast<long long>(entries.size());
    report(0, total);

    for (std::size_t position = 0; position < entries.size(); ++position) {
        const EpisodeEntry& entry = *entries[position];
        clipwell::_raise_if_cancelled(loop.check);

        // A prefetched entry counts as one without media, as it was when its prefetch began: its states then
        // change exactly as they would have without the prefetch.
        const fs::path work_dir = work_dir_of(loop, entry);
        std::optional<CompletedMedia> media =
            loop.prefetch.target() == work_dir ? std::nullopt : _completed_media(work_dir);
        const bool fully_complete =
            media && (!callbacks.transcribe_callback || _completed_transcript(work_dir));
        if (entry.status == STATUS_COMPLETED && fully_complete) {
            ++counts.skipped;
            report(++processed, total);
            continue;
        }

        ++(run_episode(loop, position, std::move(media)) ? counts.completed : counts.failed);
        report(++processed, total);
        if (run.delay > 0 && position + 1 < entries.size()) loop.wait(run.delay, loop.check);
    }
    return counts;
}

CollectionDownloadResult _download_resolved_collection(const CollectionInfo& collection,
                                                       const std::vector<CollectionVideo>& videos,
                                                       const std::string& source_url,
                                                       const CollectionOptions& options,
                                                       const ExportCookies& export_cookies,
                                                       const CollectionCallbacks& callbacks) {
    const LogCallback log = clipwell::log_or_print(callbacks.log_callback);
    const fs::path collection_dir = resolve_collection_dir(options.output_dir, collection);
    std::error_code create_error;
    fs::create_directories(collection_dir, create_error);
    if (create_error) {
        throw ClipwellError("无法创建输出目录 " + clipwell::path_to_utf8(collection_dir) + "：" +
                            create_error.message());
    }
    const fs::path manifest_path = collection_dir / COLLECTION_MANIFEST;
    fs::path lock_path = manifest_path;
    lock_path += COLLECTION_LOCK_SUFFIX;

    CollectionDownloadResult result{collection, collection_dir, 0, 0, 0, 0};
    {
        auto lock = FileLock::try_acquire(lock_path);
        if (!lock) throw ClipwellError("另一个合集下载任务正在运行：" + collection.title);
        const std::string temp_prefix =
            std::string(COLLECTION_TEMP_PREFIX) + directory_tag(collection_dir) + "-";
        remove_abandoned_temp_dirs(temp_prefix);
        // Whoever held the lock before us is gone: a temporary manifest it left is a save that never
        // finished.
        std::error_code ignored;
        fs::remove(_manifest_temporary(manifest_path), ignored);

        const Json existing = _read_manifest(manifest_path);
        CollectionManifest manifest = merge_manifest(collection, source_url, videos, existing);
        save_manifest(manifest_path, manifest);
        if (options.list_only) {
            log("清单已更新：" + clipwell::path_to_utf8(manifest_path));
            return result;
        }

        const std::vector<EpisodeEntry*> entries = _selected_entries(manifest, options.start, options.limit);
        if (entries.empty()) {
            log("没有符合范围的可下载视频。");
            return result;
        }

        clipwell::PrivateTempDir temporary(temp_prefix);
        const fs::path cookie_file = temporary.path() / "cookies.txt";
        if (export_cookies) export_cookies(cookie_file);
        const ManifestRun run{
            .collection_dir = collection_dir,
            .manifest_path = manifest_path,
            .access = {.proxy = options.proxy,
                       .cookie_file = export_cookies ? std::optional<fs::path>(cookie_file) : std::nullopt},
            .retries = options.retries,
            .delay = options.delay,
            .prefetch = options.prefetch,
        };
        CollectionCallbacks episode_callbacks = callbacks;
        episode_callbacks.log_callback = log;
        const EpisodeCounts counts = download_manifest_videos(run, manifest, entries, episode_callbacks);
        result.completed = counts.completed;
        result.failed = counts.failed;
        result.skipped = counts.skipped;
        result.selected = static_cast<long long>(entries.size());
    }
    log("合集下载完成：处理 " + std::to_string(result.selected) + "，成功 " +
        std::to_string(result.completed) + "，失败 " + std::to_string(result.failed) + "，跳过 " +
        std::to_string(result.skipped));
    log("输出目录：" + clipwell::path_to_utf8(collection_dir));
    return result;
}

CollectionDownloadResult execute_collection_download(const CollectionOptions& options,
                                                     const CollectionCallbacks& callbacks) {
    const std::string& url = options.url;
    const std::optional<std::string>& proxy = options.proxy;
    const std::optional<std::string>& cookies_from_browser = options.cookies_from_browser;
    const int retries = options.retries;
    const LogCallback log = clipwell::log_or_print(callbacks.log_callback);
    const clipwell::CancellationCheck check = with_console_interrupt(callbacks.cancel_check);
    const std::string address = clipwell::normalize_video_url(url);
    const std::string host = split_url(address).hostname;
    clipwell::_raise_if_cancelled(check);

    const auto reference = parse_bilibili_series_reference(address);
    const auto resolved = [&](const CollectionInfo& collection, const std::vector<CollectionVideo>& videos,
                              const CollectionClient& client) {
        CollectionCallbacks resolved_callbacks = callbacks;
        resolved_callbacks.log_callback = log;
        resolved_callbacks.cancel_check = check;
        return _download_resolved_collection(
            collection, videos, address, options,
            [&client](const fs::path& cookie_file) { client.export_cookies(cookie_file); },
            resolved_callbacks);
    };

    if (host == clipwell::to_lower(bilibili_short_link_host()) || ends_with(host, bilibili_domain())) {
        if (!reference) throw ClipwellError("无法识别 Bilibili 合集地址；请粘贴“合集”页面的完整 URL。");
        BilibiliCollectionClient client(proxy, cookies_from_browser, retries, {},
                                        ClientHooks{.cancel_check = check});
        ClientScope scope(client);
        clipwell::_raise_if_cancelled(check);
        const Json detail = client.series_info(reference->series_id);
        const auto videos = list_bilibili_series_videos(client, *reference, check);
        const CollectionInfo collection = parse_bilibili_collection_info(detail, *reference, videos);
        log("[collection] 读取 Bilibili 合集：" + collection.title + "（平台标记 " +
            std::to_string(collection.total_reported) + " 集）");
        log("[collection] 实际读取 " + std::to_string(videos.size()) + " 个视频");
        return resolved(collection, videos, client);
    }

    const std::string seed = resolve_seed_video_id(url, proxy, cookies_from_browser);
    DouyinCollectionClient client(proxy, cookies_from_browser, retries, {},
                                  ClientHooks{.cancel_check = check});
    ClientScope scope(client);
    clipwell::_raise_if_cancelled(check);
    const Json detail = client.video_detail(seed);
    clipwell::_raise_if_cancelled(check);
    const CollectionInfo collection = parse_collection_info(detail, seed);
    log("[collection] 读取合集：" + collection.title + "（平台标记 " +
        std::to_string(collection.total_reported) + " 集）");
    const auto videos = list_collection_videos(client, collection, check);
    log("[collection] 实际读取 " + std::to_string(videos.size()) + " 个视频");
    return resolved(collection, videos, client);
}

}  // namespace clipwell::collection
