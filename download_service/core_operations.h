#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "reelnote/foundation/config.h"
#include "reelnote/foundation/errors.h"

// The operations of the core library that the download service drives, gathered behind one seam. The
// service only ever calls them through a `CoreOperations` value: production code gets the wired set from
// `core_operations()`, tests pass their own (a scripted extractor, a download that fails on cue, ...).
namespace download_service {

// The six-text metadata record of one video and the extractor's raw info record for it.
using MetadataRecord = nlohmann::ordered_json;
using InfoRecord = nlohmann::ordered_json;
// One entry of a collection manifest; the service reads its `episode` and `title`.
using ManifestEntry = nlohmann::ordered_json;

struct VideoMetadata {
    MetadataRecord metadata;
    InfoRecord info;
};

struct ExtractMetadataArguments {
    std::string url;  // may be a whole share text
    std::optional<std::string> proxy;
    std::optional<std::string> cookies_from_browser;
    std::optional<std::filesystem::path> cookie_file;
};

struct DownloadVideoArguments {
    std::string url;
    std::filesystem::path work_dir;
    std::optional<std::string> proxy;
    std::optional<std::string> cookies_from_browser;
    std::optional<std::filesystem::path> cookie_file;
    reelnote::DownloadProgress progress_callback;
    reelnote::CancellationCheck cancel_check;
    // The records already read by the caller; the download then does not read the page again.
    std::optional<MetadataRecord> metadata;
    std::optional<InfoRecord> raw_info;
};

struct TranscribeArguments {
    std::filesystem::path work_dir;
    reelnote::Config config;
    std::optional<std::string> language;
    std::optional<std::filesystem::path> media_path;
    std::function<void(int)> progress_callback;
    std::function<void(const std::string&)> log_callback;
    reelnote::CancellationCheck cancel_check;
    // Whole percent of a speech model being fetched before its first use.
    std::function<void(int)> model_download_progress;
};

struct TranscriptPaths {
    std::filesystem::path transcript;
    std::filesystem::path subtitle;
};

struct CollectionDownloadArguments {
    std::string url;
    std::filesystem::path output_dir;
    std::optional<std::string> cookies_from_browser;
    std::optional<std::string> proxy;
    long long start = 1;
    std::optional<long long> limit;
    int retries = 3;
    double delay = 1.0;
    bool list_only = false;
    std::function<void(const std::string&)> log_callback;
    std::function<void(const ManifestEntry&, const reelnote::ProgressStatus&)> video_progress_callback;
    std::function<void(long long done, long long total)> overall_progress_callback;
    reelnote::CancellationCheck cancel_check;
    // Present means transcription is requested for every downloaded episode.
    std::function<TranscriptPaths(const std::filesystem::path& work_dir, const ManifestEntry&)>
        transcribe_callback;
};

// What the service needs from a finished collection run.
struct CollectionDownloadOutcome {
    std::filesystem::path output_dir;
    int completed = 0;
    int failed = 0;
    int skipped = 0;
};

namespace detail {

[[noreturn]] void throw_not_wired(const char* name);

template <typename Result, typename... Arguments>
std::function<Result(const Arguments&...)> not_wired(const char* name) {
    return [name](const Arguments&...) -> Result { throw_not_wired(name); };
}

}  // namespace detail

// A default-constructed set answers every call with std::logic_error, so a road that reaches an operation
// nobody connected fails loudly instead of doing nothing.
struct CoreOperations {
    std::function<VideoMetadata(const ExtractMetadataArguments&)> extract_video_metadata =
        detail::not_wired<VideoMetadata, ExtractMetadataArguments>("extract_video_metadata");
    std::function<std::filesystem::path(const std::filesystem::path& output_root,
                                        const MetadataRecord& metadata)>
        resolve_output_work_dir =
            detail::not_wired<std::filesystem::path, std::filesystem::path, MetadataRecord>(
                "resolve_output_work_dir");
    std::function<void(const DownloadVideoArguments&)> download_video_and_audio =
        detail::not_wired<void, DownloadVideoArguments>("download_video_and_audio");
    std::function<std::filesystem::path(const TranscribeArguments&)> transcribe_source =
        detail::not_wired<std::filesystem::path, TranscribeArguments>("transcribe_source");
    std::function<CollectionDownloadOutcome(const CollectionDownloadArguments&)> execute_collection_download =
        detail::not_wired<CollectionDownloadOutcome, CollectionDownloadArguments>(
            "execute_collection_download");
};

// The operations production code uses.
const CoreOperations& core_operations();

}  // namespace download_service
