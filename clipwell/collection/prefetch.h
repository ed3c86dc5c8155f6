#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "clipwell/acquisition/source.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/progress.h"

// The next episode's media, downloaded on a second thread while the run's own thread transcribes the current
// one: the download waits on the network and the transcription on the processor, so each used to leave the
// other idle. Only the download runs there. The manifest, the log and every caller's callback stay on the
// run's thread, so the episode's entry stays "pending" until its turn, and its turn finds the media in place.
namespace clipwell::collection {

// One episode's download ahead of its turn.
struct PrefetchRequest {
    std::string url;
    std::filesystem::path work_dir;
    clipwell::SourceAccess access{};
    // Downloads keep the run's pause between their starts, however early the prefetch could begin.
    std::chrono::steady_clock::time_point not_before{};
};

// What a prefetch that succeeded hands to the episode's turn: the records its download read, so that the
// turn's download step checks the media by their streams without asking the site again.
struct PrefetchedMedia {
    clipwell::VideoMetadata metadata;
    clipwell::Json raw_info;
};

struct PrefetchState;

// Makes the thread a prefetch runs on; throws std::system_error when none can be had, as std::jthread does.
using PrefetchThreadFactory = std::function<std::jthread(std::function<void(std::stop_token)> work)>;

// At most one prefetch at a time. Leaving scope stops a prefetch still running and waits for its thread; what
// a stopped download leaves is what a cancelled one always leaves (the resumable `.part` files).
class EpisodePrefetch {
  public:
    // Without a factory the thread is a std::jthread.
    explicit EpisodePrefetch(PrefetchThreadFactory make_thread = {});
    ~EpisodePrefetch();
    EpisodePrefetch(const EpisodePrefetch&) = delete;
    EpisodePrefetch& operator=(const EpisodePrefetch&) = delete;

    // Starts downloading `request`; a prefetch still running is stopped first. When no thread can be made the
    // std::system_error passes on and nothing is under way.
    void start(PrefetchRequest request);
    // The work directory of the prefetch started last and not yet finished, if any: only ever one whose
    // thread runs, so that finish() never waits for a worker that does not exist.
    const std::optional<std::filesystem::path>& target() const { return target_; }

    // At the episode's turn: waits for the prefetch of `work_dir` to end, handing its progress reports to
    // `progress` on this thread, and returns its media when it succeeded. A failure is dropped: the turn
    // downloads again as if nothing had been fetched. `cancel_check` is tested every 0.1 s while waiting;
    // when it fires the prefetch is stopped and DownloadCancelled raised.
    std::optional<PrefetchedMedia> finish(const std::filesystem::path& work_dir,
                                          const clipwell::DownloadProgress& progress,
                                          const clipwell::CancellationCheck& cancel_check);

    // Stops the prefetch still running, if any, and waits for its thread.
    void stop();

  private:
    PrefetchThreadFactory make_thread_;
    std::shared_ptr<PrefetchState> shared_;
    std::optional<std::filesystem::path> target_;
    std::jthread thread_;
};

}  // namespace clipwell::collection
