#pragma once

#include "clipwell/collection/run.h"

namespace clipwell::collection {

// Everything after the listing: directory, lock, merge, selection, cookie file and the episode loop.
// `source_url` is the normalised address the manifest records; `options.url` is not read.
CollectionDownloadResult _download_resolved_collection(const CollectionInfo& collection,
                                                       const std::vector<CollectionVideo>& videos,
                                                       const std::string& source_url,
                                                       const CollectionOptions& options,
                                                       const ExportCookies& export_cookies,
                                                       const CollectionCallbacks& callbacks = {});

// transcript.txt and transcript.srt of `work_dir` when both are there and not empty.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> _completed_transcript(
    const std::filesystem::path& work_dir);

// Sleeps `seconds` in slices of at most 0.1 s on a monotonic clock, testing for cancellation before each.
void _wait_with_cancel(double seconds, const clipwell::CancellationCheck& cancel_check);

}  // namespace clipwell::collection
