#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "download_collection/run.h"
#include "reelnote/acquisition/download.h"
#include "reelnote/foundation/config.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/transcription/transcribe.h"

// The operations of the core library that the download service drives, gathered behind one seam. The
// service only ever calls them through a `CoreOperations` value: production code gets the wired set from
// `core_operations()`, tests pass their own (a scripted extractor, a download that fails on cue, ...).
namespace download_service {

// One entry of a collection manifest; the service reads its `episode` and `title`.
using ManifestEntry = nlohmann::ordered_json;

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
    std::function<std::pair<reelnote::VideoMetadata, reelnote::Json>(const std::string& url,
                                                                     const reelnote::SourceAccess& access)>
        extract_video_metadata =
            detail::not_wired<std::pair<reelnote::VideoMetadata, reelnote::Json>, std::string,
                              reelnote::SourceAccess>("extract_video_metadata");
    std::function<std::filesystem::path(const std::filesystem::path& output_root,
                                        const reelnote::VideoMetadata& metadata)>
        resolve_output_work_dir =
            detail::not_wired<std::filesystem::path, std::filesystem::path, reelnote::VideoMetadata>(
                "resolve_output_work_dir");
    std::function<reelnote::VideoMetadata(const std::string& url, const std::filesystem::path& work_dir,
                                          const reelnote::MediaDownloadOptions& options)>
        download_video_and_audio =
            detail::not_wired<reelnote::VideoMetadata, std::string, std::filesystem::path,
                              reelnote::MediaDownloadOptions>("download_video_and_audio");
    std::function<std::filesystem::path(const std::filesystem::path& work_dir, const reelnote::Config& config,
                                        const reelnote::TranscribeOptions& options)>
        transcribe_source = detail::not_wired<std::filesystem::path, std::filesystem::path, reelnote::Config,
                                              reelnote::TranscribeOptions>("transcribe_source");
    std::function<download_collection::CollectionDownloadResult(
        const download_collection::CollectionOptions& options,
        const download_collection::CollectionCallbacks& callbacks)>
        execute_collection_download =
            detail::not_wired<download_collection::CollectionDownloadResult,
                              download_collection::CollectionOptions,
                              download_collection::CollectionCallbacks>("execute_collection_download");
};

// The operations production code uses.
const CoreOperations& core_operations();

}  // namespace download_service
