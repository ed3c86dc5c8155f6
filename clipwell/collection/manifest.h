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

// One episode's entry: where the run keeps it and how far it got. Texts are "" where nothing is known.
struct EpisodeEntry {
    long long episode = 0;
    std::string id{};
    std::string title{};
    std::string url{};
    std::string status = STATUS_PENDING;
    std::string directory{};  // one folder name inside the collection directory
    // Relative to the collection directory, with "/" between folders.
    std::string video_file{};
    std::string audio_file{};
    std::string transcript_file{};
    std::string subtitle_file{};
    std::string error{};
    bool available = true;  // in the latest listing

    bool operator==(const EpisodeEntry&) const = default;
};

// The entry as collection.json stores it, its keys in the order above.
Json episode_json(const EpisodeEntry& entry);
// An entry as any version stored it: a field without a value reads as "" (0 for the episode), a status
// included; the directory only when it is a safe folder name (_safe_existing_directory).
EpisodeEntry episode_from_json(const Json& stored);

// The manifest a run works on.
struct CollectionManifest {
    CollectionInfo collection{};
    std::string source_url{};
    std::string updated_at{};
    std::vector<EpisodeEntry> episodes{};  // the latest listing's, in its order
    // Entries of earlier runs that the latest listing no longer holds, kept as they were stored (unknown keys
    // included) but marked unavailable; they follow the listed ones in the file.
    std::vector<Json> unlisted{};
};

// The whole file's record: "version", the collection's fields, "video_count" (the listed episodes) and
// "videos".
Json manifest_json(const CollectionManifest& manifest);

CollectionManifest merge_manifest(const CollectionInfo& collection, const std::string& source_url,
                                  const std::vector<CollectionVideo>& videos, const Json& existing);

// Writes ".{name}.tmp" beside `path` and moves it over `path` in one step; the temporary file never outlives
// the call. File-system failures pass on as they are.
void save_manifest(const std::filesystem::path& path, const CollectionManifest& manifest);
// The same for a record as it stands in a file (a copy read with _read_manifest, say).
void save_manifest(const std::filesystem::path& path, const Json& manifest);

}  // namespace clipwell::collection
