/*
 * Compares a source text with the chosen mode and returns a hint for the first mismatch found;
 * nullopt means only that no check matched.
 */
#include "download_service/source_hints.h"

#include "download_collection/listing.h"
#include "download_collection/platforms.h"
#include "reelnote/acquisition/source.h"
#include "reelnote/foundation/regex.h"
#include "reelnote/foundation/url.h"

namespace download_service {

std::optional<std::string> source_hint(const std::string& mode, const std::string& source) {
    static const reelnote::Regex address(reelnote::URL_PATTERN, reelnote::Regex::IGNORE_CASE);
    // Searches rather than matches whole, so an address inside longer text passes; this check
    // applies in every mode.
    if (!address.search(source)) return NO_ADDRESS_HINT;

    const bool series_page = download_collection::parse_bilibili_series_reference(source).has_value();
    if (mode == "single" && series_page) return COLLECTION_IN_SINGLE_MODE_HINT;
    if (mode == "collection" && !series_page) {
        const reelnote::UrlParts parts = reelnote::split_url(reelnote::normalize_video_url(source));
        if (parts.hostname.ends_with(download_collection::bilibili_domain()) &&
            parts.path.starts_with("/video/")) {
            return VIDEO_IN_COLLECTION_MODE_HINT;
        }
    }
    return std::nullopt;
}

}  // namespace download_service
