#pragma once

#include "clipwell/collection/manifest.h"

namespace clipwell::collection {

// The stored manifest, or an empty object when there is no file. Raises ClipwellError when the file cannot be
// read or is not a JSON object.
Json _read_manifest(const std::filesystem::path& path);

// ".{name}.tmp" beside the manifest at `manifest_path`: where a save writes before the rename.
std::filesystem::path _manifest_temporary(const std::filesystem::path& manifest_path);

// The manifest's own available entries from episode `start` on that a run works on, in run order (episode,
// then id), at most `limit`. The pointers stay valid while `episodes` keeps its size.
std::vector<EpisodeEntry*> _selected_entries(CollectionManifest& manifest, long long start,
                                             std::optional<long long> limit);

// The work directory's name for a new entry: the episode (at least four digits), a dash and the title.
std::string _video_directory(const CollectionVideo& video);

// A stored entry's directory when it is a plain name that stays inside the collection directory; absent
// otherwise, so a changed manifest cannot send a run elsewhere.
std::optional<std::string> _safe_existing_directory(const Json* value);

}  // namespace clipwell::collection
