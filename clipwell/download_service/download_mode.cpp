/*
 * Turns a download mode into its stored text and back; reading compares against the texts that
 * writing produces, so the two directions share one spelling.
 */
#include "clipwell/download_service/download_mode.h"

namespace clipwell::download_service {

namespace {

// A mode left out of this list can be written but not read back.
constexpr DownloadMode MODES[] = {DownloadMode::single, DownloadMode::collection, DownloadMode::local};

}  // namespace

const char* download_mode_text(DownloadMode mode) {
    switch (mode) {
        case DownloadMode::single:
            return "single";
        case DownloadMode::collection:
            return "collection";
        case DownloadMode::local:
            return "local";
    }
    return "";
}

std::optional<DownloadMode> download_mode_from_text(std::string_view text) {
    for (const DownloadMode mode : MODES) {
        if (text == download_mode_text(mode)) return mode;
    }
    return std::nullopt;
}

}  // namespace clipwell::download_service
