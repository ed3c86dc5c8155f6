/*
 * Runs one download on a worker thread and hands its outcome to the run's thread through a
 * mutex-guarded state that both own. start() replaces the worker, finish() forwards its progress
 * and collects the media, and stop() cancels and joins it. The worker touches only the shared
 * state; target_, shared_ and thread_ belong to the run's thread and need no lock.
 */
#include "clipwell/collection/prefetch.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "clipwell/acquisition/download.h"
#include "clipwell/foundation/errors_internal.h"

namespace clipwell::collection {

namespace fs = std::filesystem;

// What the prefetch thread hands to the run's thread. Shared, so that a thread never outlives what it writes
// to.
struct PrefetchState {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
    std::optional<PrefetchedMedia> media;
    std::optional<clipwell::ProgressStatus> latest_report;
    // Counts reports so that the reader can tell a new one from one it has already forwarded.
    unsigned long long reports = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// The prefetch thread's whole work. Its only cancellation is the stop request: the run's thread decides when
// the run ends (a caller's cancel, Ctrl+C) and stops this one on its way out.
void download_ahead(std::stop_token stop, const PrefetchRequest& request,
                    const std::shared_ptr<PrefetchState>& shared) {
    std::optional<PrefetchedMedia> media;
    try {
        {
            std::unique_lock lock(shared->mutex);
            // The predicate is always false, so notifications do not end this wait: only the time
            // or a stop request does. A stop then raises on the check below, before the download
            // begins.
            shared->changed.wait_until(lock, stop, request.not_before, [] { return false; });
        }
        const clipwell::CancellationCheck check = [&stop] { return stop.stop_requested(); };
        clipwell::_raise_if_cancelled(check);
        const std::string address = clipwell::normalize_video_url(request.url);
        auto [metadata, info] = clipwell::extract_video_metadata(address, request.access, check);
        clipwell::download_video_and_audio(address, request.work_dir,
                                           {.access = request.access,
                                            .progress_callback =
                                                [&shared](const clipwell::ProgressStatus& status) {
                                                    const std::lock_guard lock(shared->mutex);
                                                    shared->latest_report = status;
                                                    ++shared->reports;
                                                    shared->changed.notify_all();
                                                },
                                            .cancel_check = check,
                                            .metadata = metadata,
                                            .raw_info = info});
        // Reached only when the download returned, so after an exception media stays empty.
        media = PrefetchedMedia{std::move(metadata), std::move(info)};
    } catch (...) {
        // Dropped on purpose: the episode's turn downloads again, with its retries, and a failure there is
        // the one the manifest records.
    }
    const std::lock_guard lock(shared->mutex);
    shared->media = std::move(media);
    // Set after failure and cancellation too; otherwise finish() would go on waiting for a worker
    // that has ended.
    shared->done = true;
    shared->changed.notify_all();
}

}  // namespace

EpisodePrefetch::EpisodePrefetch(PrefetchThreadFactory make_thread) : make_thread_(std::move(make_thread)) {}

EpisodePrefetch::~EpisodePrefetch() {
    stop();
}

void EpisodePrefetch::start(PrefetchRequest request) {
    stop();
    auto shared = std::make_shared<PrefetchState>();
    // Copied first, because the request is moved into the worker's closure.
    fs::path work_dir = request.work_dir;
    std::function<void(std::stop_token)> work = [request = std::move(request), shared](std::stop_token stop) {
        download_ahead(std::move(stop), request, shared);
    };
    // If this throws, stop() has already cleared the target, so finish() returns at once.
    std::jthread thread = make_thread_ ? make_thread_(std::move(work)) : std::jthread(std::move(work));
    if (!thread.joinable()) return;
    // The target is set only once its worker runs.
    thread_ = std::move(thread);
    shared_ = std::move(shared);
    target_ = std::move(work_dir);
}

void EpisodePrefetch::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    target_.reset();
}

std::optional<PrefetchedMedia> EpisodePrefetch::finish(const fs::path& work_dir,
                                                       const clipwell::DownloadProgress& progress,
                                                       const clipwell::CancellationCheck& cancel_check) {
    // An empty target equals no path, so an episode that was not prefetched returns here without
    // waiting.
    if (target_ != work_dir || !shared_) return std::nullopt;
    unsigned long long forwarded = 0;
    while (true) {
        std::optional<clipwell::ProgressStatus> report;
        bool done = false;
        {
            std::unique_lock lock(shared_->mutex);
            // The timeout bounds the gap between cancellation checks when the worker reports
            // nothing.
            shared_->changed.wait_for(lock, std::chrono::milliseconds(100),
                                      [&] { return shared_->done || shared_->reports != forwarded; });
            done = shared_->done;
            if (shared_->reports != forwarded && shared_->latest_report) {
                // Only the newest report is kept: if three arrive between two wakeups, forwarded
                // goes from 0 to 3 and progress is called once, with the third.
                report = shared_->latest_report;
                forwarded = shared_->reports;
            }
        }
        // The lock is released by now. stop() joins the worker, which needs that mutex to publish
        // its end, so calling it under the lock would deadlock. An exception from the progress
        // callback stops the worker as a cancellation does.
        try {
            if (report && progress) progress(*report);
            // A worker that is done is no longer cancelled here: its media is returned, and the
            // caller's next check sees the request.
            if (!done) clipwell::_raise_if_cancelled(cancel_check);
        } catch (...) {
            stop();
            throw;
        }
        if (done) break;
    }
    thread_.join();
    target_.reset();
    // No lock is needed after the join, as the worker can no longer write.
    return std::move(shared_->media);
}

}  // namespace clipwell::collection
