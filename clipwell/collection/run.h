#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipwell/acquisition/source.h"
#include "clipwell/collection/listing.h"
#include "clipwell/collection/manifest.h"
#include "clipwell/collection/prefetch.h"
#include "clipwell/collection/values.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/progress.h"

// One collection run: list, merge into collection.json under an exclusive lock, then download (and optionally
// transcribe) the selected episodes one by one, saving the manifest at every change of state so that a run
// stopped at any moment resumes by running again. While an episode is transcribed, the next one's media may
// already download on a second thread (prefetch.h); everything else, callbacks included, stays on the
// caller's thread.
namespace clipwell::collection {

struct CollectionDownloadResult {
    CollectionInfo collection;
    std::filesystem::path output_dir;  // absolute collection directory
    long long selected = 0;
    long long completed = 0;
    long long failed = 0;
    long long skipped = 0;
};

using clipwell::LogCallback;
// Every progress report of an episode's download, with the live manifest entry (do not keep it).
using VideoProgressCallback =
    std::function<void(const EpisodeEntry& entry, const clipwell::ProgressStatus& status)>;
// (done, total) counted in selected entries.
using OverallProgressCallback = std::function<void(long long done, long long total)>;
// Transcribes an episode: (task work directory, live entry) → (transcript.txt, transcript.srt), both inside
// the task work directory. Its presence asks for transcription.
using TranscribeCallback = std::function<std::pair<std::filesystem::path, std::filesystem::path>(
    const std::filesystem::path& work_dir, const EpisodeEntry& entry)>;
// Writes the listing session's cookies as a Netscape cookie file.
using ExportCookies = std::function<void(const std::filesystem::path& cookie_file)>;

// Blocks for `seconds` unless the check asks to stop first (then DownloadCancelled).
using WaitFunction = std::function<void(double seconds, const clipwell::CancellationCheck& cancel_check)>;

// What one run does: the collection command line's options. Preconditions: start >= 1, limit absent or
// >= 1, retries >= 1, delay >= 0.
struct CollectionOptions {
    std::string url{};
    std::filesystem::path output_dir = "collections";
    std::optional<std::string> cookies_from_browser{};
    std::optional<std::string> proxy{};
    long long start = 1;
    std::optional<long long> limit{};
    int retries = 3;
    double delay = 1.0;
    bool list_only = false;
    // While an episode is transcribed, the next one's media downloads on a second thread (prefetch.h). Not an
    // option of the command line, which does not transcribe; off only to measure what it gains.
    bool prefetch = true;
};

// How a run reports and is stopped. Every member may be empty: log lines then go to standard output and
// waits are real (_wait_with_cancel).
struct CollectionCallbacks {
    LogCallback log_callback{};
    VideoProgressCallback video_progress_callback{};
    OverallProgressCallback overall_progress_callback{};
    clipwell::CancellationCheck cancel_check{};
    // Its presence asks for transcription.
    TranscribeCallback transcribe_callback{};
    // The pauses between attempts and between videos.
    WaitFunction wait{};
    // Makes the download ahead's thread (prefetch.h); empty: a std::jthread.
    PrefetchThreadFactory prefetch_thread{};
};

// Where the episode loop works and how it reaches the site.
struct ManifestRun {
    std::filesystem::path collection_dir{};
    std::filesystem::path manifest_path{};
    clipwell::SourceAccess access{};  // proxy and the exported cookie file
    int retries = 3;
    double delay = 1.0;
    bool prefetch = true;
};

// How the selected entries ended.
struct EpisodeCounts {
    long long completed = 0;
    long long failed = 0;
    long long skipped = 0;
};

inline constexpr const char* COLLECTION_TEMP_PREFIX = "clipwell-collection-";
using clipwell::FAILURE_TEXT_MAX_CHARS;

CollectionDownloadResult execute_collection_download(const CollectionOptions& options,
                                                     const CollectionCallbacks& callbacks = {});

// Works through `entries` (entries of `manifest`) in order.
EpisodeCounts download_manifest_videos(const ManifestRun& run, CollectionManifest& manifest,
                                       const std::vector<EpisodeEntry*>& entries,
                                       const CollectionCallbacks& callbacks = {});

}  // namespace clipwell::collection
