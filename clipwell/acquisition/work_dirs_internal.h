#pragma once

#include "clipwell/acquisition/work_dirs.h"

// The steps of resolve_output_work_dir, for tests that pin down how a directory is recognised and named.
namespace clipwell::detail {

bool _metadata_matches(const Json& stored, const VideoMetadata& expected);

// Whether directory/metadata.json holds a record of this video; never fails.
bool _work_dir_matches(const std::filesystem::path& directory, const VideoMetadata& metadata);

// The first usable path for `title`: free, or the directory `current` being retitled. Raises ClipwellError
// when OUTPUT_FOLDER_MAX_NUMBER numbered names are all taken.
std::filesystem::path _available_output_work_dir(const std::filesystem::path& output_root,
                                                 const std::string& title, const VideoMetadata& metadata,
                                                 const std::optional<std::filesystem::path>& current,
                                                 const CancellationCheck& cancel_check = {});

}  // namespace clipwell::detail
