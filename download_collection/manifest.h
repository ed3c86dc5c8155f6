#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download_collection/listing.h"
#include "download_collection/values.h"

// collection.json: the durable record of a collection download. Every run merges the fresh listing into it,
// keeps what earlier runs achieved and rewrites it whole, atomically, after every change of state.
namespace download_collection {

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

// The directory of a collection under `output_root`: the first directory (by name) whose manifest names the
// collection's id, else a new name made from the title. Nothing is created.
std::filesystem::path resolve_collection_dir(const std::filesystem::path& output_root,
                                             const CollectionInfo& collection);

// The stored manifest, or an empty object when there is no file. Raises ReelnoteError when the file cannot be
// read or is not a JSON object.
Json _read_manifest(const std::filesystem::path& path);

Json merge_manifest(const CollectionInfo& collection, const std::string& source_url,
                    const std::vector<CollectionVideo>& videos, const Json& existing);

// Writes ".{name}.tmp" beside `path` and moves it over `path` in one step; the temporary file never outlives
// the call. File-system failures pass on as they are.
void save_manifest(const std::filesystem::path& path, const Json& manifest);

// The manifest's own entry objects that a run works on, in run order. The pointers stay valid while the
// `videos` list keeps its size.
std::vector<Json*> _selected_entries(Json& manifest, long long start, std::optional<long long> limit);

std::string _video_directory(const CollectionVideo& video);
std::optional<std::string> _safe_existing_directory(const Json* value);
std::string _utc_now();

}  // namespace download_collection
