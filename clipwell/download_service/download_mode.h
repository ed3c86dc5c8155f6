#pragma once

#include <optional>
#include <string_view>

// What kind of download a task is.
namespace clipwell::download_service {

// One video, a collection, or a video or audio file on this machine (its path in the request's `source`),
// which is transcribed in a task directory of its own.
enum class DownloadMode { single, collection, local };

// The text a mode is stored as: "single", "collection", "local".
const char* download_mode_text(DownloadMode mode);
// The mode `text` names; absent for any other text.
std::optional<DownloadMode> download_mode_from_text(std::string_view text);

}  // namespace clipwell::download_service
