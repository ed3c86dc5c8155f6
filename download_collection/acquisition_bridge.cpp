/*
 * Builds the process's one set of acquisition function objects, each a thin lambda over a reelnote
 * call, and picks the extractor's program name from the environment. The bridge is handed out as a
 * mutable reference, so a member replaced through it is what later callers run.
 */
#include "download_collection/acquisition_bridge.h"

#include <cstdlib>

#include "reelnote/acquisition/extractor.h"
#include "reelnote/acquisition/source.h"
#include "reelnote/foundation/text.h"

namespace download_collection {

namespace {

AcquisitionBridge make_default_bridge() {
    AcquisitionBridge bridge;
    bridge.normalize_video_url = [](const std::string& text) { return reelnote::normalize_video_url(text); };
    bridge.read_video_source_id = [](const std::string& address, const std::optional<std::string>& proxy,
                                     const std::optional<std::string>& cookies_from_browser) {
        return reelnote::extract_video_metadata(
                   address, {.proxy = proxy, .cookies_from_browser = cookies_from_browser})
            .first.source_id;
    };
    bridge.ensure_extractor_available = [] { reelnote::require_extractor(); };
    return bridge;
}

}  // namespace

AcquisitionBridge& acquisition_bridge() {
    static AcquisitionBridge bridge = make_default_bridge();
    return bridge;
}

std::string extractor_program() {
    const char* value = std::getenv("CLIPWELL_YTDLP");
    // A blank value counts as unset; any other is returned as it stands, untrimmed.
    if (value != nullptr && !reelnote::is_blank(value)) return value;
    return "yt-dlp";
}

}  // namespace download_collection
