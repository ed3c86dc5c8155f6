/*
 * Judges a pasted text by patterns alone and a failure by the words in its message. Each function
 * answers with a fixed hint or with nothing, and no state passes between them.
 */
#include "clipwell/download_service/source_hints.h"

#include "clipwell/acquisition/source.h"
#include "clipwell/collection/listing.h"
#include "clipwell/collection/platforms.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/url.h"

namespace clipwell::download_service {

std::optional<std::string> source_hint(DownloadMode mode, const std::string& source) {
    // Compiled once, on the first call. It is searched for, not matched from the start, so an
    // address in the middle of a share text counts.
    static const clipwell::Regex address(clipwell::URL_PATTERN, clipwell::Regex::IGNORE_CASE);
    if (!address.search(source)) return NO_ADDRESS_HINT;

    const bool series_page = clipwell::collection::parse_bilibili_series_reference(source).has_value();
    if (mode == DownloadMode::single && series_page) return COLLECTION_IN_SINGLE_MODE_HINT;
    if (mode == DownloadMode::collection && !series_page) {
        // The address is normalized before it is split, so the host and path tests see one form. A
        // suffix test on the host also accepts subdomains.
        const clipwell::UrlParts parts = clipwell::split_url(clipwell::normalize_video_url(source));
        if (parts.hostname.ends_with(clipwell::collection::bilibili_domain()) &&
            parts.path.starts_with("/video/")) {
            return VIDEO_IN_COLLECTION_MODE_HINT;
        }
    }
    return std::nullopt;
}

std::optional<std::string> failure_hint(const std::string& message) {
    struct Hint {
        const char* failure;
        const char* hint;
    };
    static constexpr Hint HINTS[] = {
        {"无法从地址中解析抖音视频 ID。",
         "单个视频的地址请在“单个视频”模式下载；下载合集请粘贴合集里任意一个视频的地址。"},
        {"该视频不属于可读取的抖音合集。", "这个视频不在合集里，请切换到“单个视频”模式下载它。"},
    };
    // A substring is enough, so a message that wraps the known failure in other words still gets
    // its hint.
    for (const Hint& each : HINTS) {
        if (message.find(each.failure) != std::string::npos) return each.hint;
    }
    return std::nullopt;
}

}  // namespace clipwell::download_service
