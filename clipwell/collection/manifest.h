#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/collection/listing.h"
#include "clipwell/collection/values.h"

// collection.json: the durable record of a collection download. Every run merges the fresh listing into it,
// keeps what earlier runs achieved and rewrites it whole, atomically, after every change of state.
namespace clipwell::collection {

inline constexpr const char* COLLECTION_MANIFEST = "collection.json";
inline constexpr int COLLECTION_MANIFEST_VERSION = 2;

// Entry statuses.
inline constexpr const char* STATUS_PENDING = "pending";
inline constexpr const char* STATUS_DOWNLOADING = "downloading";
inline constexpr const char* STATUS_TRANSCRIBING = "transcribing";
inline constexpr const char* STATUS_COMPLETED = "completed";
inline constexpr const char* STATUS_FAILED = "failed";
inline constexpr const char* STATUS_INTERRUPTED = "interrupted";
inline constexpr const char* STATUS_UNAVAILABLE = "unavailable";

// The run's lock sits beside the manifest: "collection.json.lock".
inline constexpr const char* COLLECTION_LOCK_SUFFIX = ".lock";

// The directory of a collection under `output_root`: the first directory (by name) whose manifest names the
// collection's id, or that holds only what a run killed during its first save leaves behind; else a new name
// made from the title. A manifest that cannot be read in a folder of this collection's own name (plain or
// suffixed) raises its ClipwellError: the collection is not started over beside it. Nothing is created.
std::filesystem::path resolve_collection_dir(const std::filesystem::path& output_root,
                                             const CollectionInfo& collection);

Json merge_manifest(const CollectionInfo& collection, const std::string& source_url,
                    const std::vector<CollectionVideo>& videos, const Json& existing);

// Writes ".{name}.tmp" beside `path` and moves it over `path` in one step; the temporary file never outlives
// the call. File-system failures pass on as they are.
void save_manifest(const std::filesystem::path& path, const Json& manifest);

}  // namespace clipwell::collection
