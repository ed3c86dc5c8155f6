#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "clipwell/acquisition/download.h"
#include "clipwell/collection/run.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/transcription/transcribe.h"

// The operations of the core library that the download service drives, gathered behind one seam. The
// service only ever calls them through a `CoreOperations` value: production code gets the wired set from
// `core_operations()`, tests pass their own (a scripted extractor, a download that fails on cue, ...).
namespace clipwell::download_service {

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
    // The page read stops at the cancellation check like every later stage: a window closed during it ends
    // within a moment, not after the extractor's whole read.
    std::function<std::pair<clipwell::VideoMetadata, clipwell::Json>(
        const std::string& url, const clipwell::SourceAccess& access,
        const clipwell::CancellationCheck& cancel)>
        extract_video_metadata =
            detail::not_wired<std::pair<clipwell::VideoMetadata, clipwell::Json>, std::string,
                              clipwell::SourceAccess, clipwell::CancellationCheck>("extract_video_metadata");
    std::function<std::filesystem::path(const std::filesystem::path& output_root,
                                        const clipwell::VideoMetadata& metadata)>
        resolve_output_work_dir =
            detail::not_wired<std::filesystem::path, std::filesystem::path, clipwell::VideoMetadata>(
                "resolve_output_work_dir");
    std::function<clipwell::VideoMetadata(const std::string& url, const std::filesystem::path& work_dir,
                                          const clipwell::MediaDownloadOptions& options)>
        download_video_and_audio =
            detail::not_wired<clipwell::VideoMetadata, std::string, std::filesystem::path,
                              clipwell::MediaDownloadOptions>("download_video_and_audio");
    std::function<std::filesystem::path(const std::filesystem::path& work_dir, const clipwell::Config& config,
                                        const clipwell::TranscribeOptions& options)>
        transcribe_source = detail::not_wired<std::filesystem::path, std::filesystem::path, clipwell::Config,
                                              clipwell::TranscribeOptions>("transcribe_source");
    std::function<clipwell::collection::CollectionDownloadResult(
        const clipwell::collection::CollectionOptions& options,
        const clipwell::collection::CollectionCallbacks& callbacks)>
        execute_collection_download =
            detail::not_wired<clipwell::collection::CollectionDownloadResult,
                              clipwell::collection::CollectionOptions,
                              clipwell::collection::CollectionCallbacks>("execute_collection_download");
};

// The operations production code uses.
const CoreOperations& core_operations();

}  // namespace clipwell::download_service
