/*
 * Turns pasted text into video addresses, has the extractor read the info record behind one, and
 * reduces that record to the six fields saved as metadata.json. extract_video_metadata runs the
 * chain: normalise the address, require the extractor, build its options, read the record, then
 * check it and pick out the fields. The normalised address goes to the extractor and also stands
 * in when the record has no webpage_url. An error while the record is read becomes a ClipwellError
 * with a message for the user, while a cancellation passes through.
 */
#include "clipwell/acquisition/source.h"
#include "clipwell/acquisition/source_internal.h"

#include "clipwell/acquisition/extractor_age.h"
#include "clipwell/acquisition/extractor_errors.h"

#include <algorithm>
#include <cstdlib>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/json_text.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/text.h"
#include "clipwell/foundation/url.h"
#include "clipwell/platform/environment.h"

namespace clipwell {

namespace {

const Regex& url_pattern() {
    static const Regex pattern(URL_PATTERN, Regex::IGNORE_CASE);
    return pattern;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns the address as given unless host, path and modal_id all fit. With the default hosts,
// "/jingxuan/?modal_id=123" becomes "/video/123" on the web host, and the rest of the query is
// dropped.
std::string rewrite_douyin_jingxuan(const std::string& address) {
    const UrlParts parts = split_url(address);
    const std::string domain = to_lower(douyin_domain());
    if (parts.hostname.empty() || !parts.hostname.ends_with(domain)) return address;
    std::string path = parts.path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path != "/jingxuan") return address;
    const auto modal_id = first_query_value(parts.query, "modal_id");
    // The value goes straight into a path, so anything but digits, such as "12/x", leaves the
    // address alone.
    if (!modal_id || !std::all_of(modal_id->begin(), modal_id->end(), is_ascii_digit)) return address;
    return "https://" + douyin_web_host() + "/video/" + *modal_id;
}

// Runs of characters outside A–Z, a–z, 0–9, ".", "_", "-" become one "-"; "-" and "." leave both ends.
std::string safe_identifier(const std::string& text) {
    static const Regex unsafe("[^A-Za-z0-9._-]+");
    std::string safe = unsafe.replace(text, "-");
    // Text with nothing but dashes and dots left gives "", which _safe_video_metadata refuses;
    // ".." would otherwise name the parent directory.
    const auto first = safe.find_first_not_of("-.");
    if (first == std::string::npos) return "";
    return safe.substr(first, safe.find_last_not_of("-.") - first + 1);
}

// Null for a missing key and for a record that is not an object. The pointer leads into `info` and
// must not outlive it.
const Json* field(const Json& info, const char* key) {
    if (!info.is_object()) return nullptr;
    const auto it = info.find(key);
    return it == info.end() ? nullptr : &*it;
}

}  // namespace

Json VideoMetadata::to_json() const {
    Json record = Json::object();
    record["id"] = id;
    record["source_id"] = source_id;
    record["title"] = title;
    record["url"] = url;
    record["uploader"] = uploader;
    record["duration"] = duration;
    return record;
}

std::string douyin_domain() {
    return platform::environment_setting(DOUYIN_DOMAIN_ENV, "douyin.com");
}
std::string douyin_web_host() {
    return platform::environment_setting(DOUYIN_WEB_HOST_ENV, "www.douyin.com");
}

std::string normalize_video_url(const std::string& text) {
    const std::string trimmed = strip(text);
    std::string address;
    // A text that is one address from end to end keeps its last character, even a "?" or ")". Only
    // an address found inside other text is trimmed below.
    if (!trimmed.empty() && url_pattern().full_match(trimmed)) {
        address = trimmed;
    } else if (const auto match = url_pattern().search(text)) {
        address = match->text();
        // Sentence punctuation is legal in an address, so the pattern takes it in: a match ending
        // in "/v1)." is cut back to "/v1".
        const auto end = address.find_last_not_of(".,;:!?)]}");
        address.erase(end == std::string::npos ? 0 : end + 1);
    } else {
        // No http(s) address: the text itself is parsed, so a protocol-relative Douyin page is rewritten too.
        address = text;
    }
    return rewrite_douyin_jingxuan(address);
}

std::vector<std::string> video_addresses_in(const std::string& text) {
    std::vector<std::string> found;
    for (const Regex::Match& match : url_pattern().find_all(text)) {
        // Punctuation that ends the sentence around an address is not part of it.
        std::string address = match.text();
        address.erase(address.find_last_not_of(".,;:!?)]}") + 1);
        std::string normalized = normalize_video_url(address);
        // Compared after normalising, so a "/jingxuan" page and the video page it is rewritten to
        // count as one. The first appearance sets the order.
        if (std::find(found.begin(), found.end(), normalized) == found.end())
            found.push_back(std::move(normalized));
    }
    return found;
}

VideoMetadata _safe_video_metadata(const Json& info, const std::string& url) {
    if (const Json* type = field(info, "_type"); type && type->is_string() && *type == "playlist") {
        throw ClipwellError("暂不支持播放列表，请提供单个视频地址。");
    }
    VideoMetadata metadata;
    metadata.source_id = strip(json_field_text(field(info, "id")));
    metadata.title = strip(json_field_text(field(info, "title")));
    if (metadata.source_id.empty() || metadata.title.empty()) {
        throw ClipwellError("无法从视频地址读取视频 ID 或标题。");
    }
    // "a/b c" becomes "a-b-c"; an id written wholly in Chinese characters becomes "" and is
    // refused.
    metadata.id = safe_identifier(metadata.source_id);
    if (metadata.id.empty()) throw ClipwellError("视频 ID 不能用作输出目录名。");
    metadata.url = json_field_text(field(info, "webpage_url"));
    if (metadata.url.empty()) metadata.url = url;
    metadata.uploader = json_field_text(field(info, "uploader"));
    metadata.duration = json_field_text(field(info, "duration"));
    return metadata;
}

std::optional<std::string> pick_subtitle_language(const Json& info) {
    // The kind outranks the language: manual "en" subtitles win over automatic "zh-Hans" captions.
    for (const char* kind : {"subtitles", "automatic_captions"}) {
        const Json* tracks = field(info, kind);
        if (!tracks || !tracks->is_object()) continue;
        for (std::string_view language : SUBTITLE_LANGUAGES) {
            // The key alone decides, matched exactly; the track list under it is not looked into.
            if (tracks->contains(std::string(language))) return std::string(language);
        }
    }
    return std::nullopt;
}

ExtractorOptions _download_options(const SourceAccess& access) {
    ExtractorOptions options;
    // noplaylist asks for the single video where an address names both a video and a playlist; a
    // record that is still a playlist is refused later.
    options.set("noplaylist", true).set("quiet", true).set("no_warnings", true);
    if (access.proxy && !access.proxy->empty()) options.set("proxy", *access.proxy);
    if (access.cookies_from_browser && !access.cookies_from_browser->empty()) {
        options.set("cookiesfrombrowser", parse_browser_cookie_spec(*access.cookies_from_browser));
    }
    if (access.cookie_file) options.set("cookiefile", path_to_utf8(*access.cookie_file));
    return options;
}

std::pair<VideoMetadata, Json> extract_video_metadata(const std::string& url, const SourceAccess& access,
                                                      const CancellationCheck& cancel_check) {
    const std::string address = normalize_video_url(url);
    require_extractor();
    const ExtractorOptions options = _download_options(access);
    Json info;
    try {
        info = extractor::read_info(address, options, cancel_check);
    } catch (const DownloadCancelled&) {
        // Caught ahead of the general handler so that a cancellation is not reworded as a failed
        // read.
        throw;
    } catch (const std::exception& error) {
        throw ClipwellError(
            extractor_failure_message("读取视频信息失败：", error.what(), current_old_extractor_hint()),
            std::current_exception());
    }
    if (!info.is_object()) throw ClipwellError(EXTRACTOR_INVALID_INFO_MESSAGE);
    // Must come before the return, which moves `info` away.
    VideoMetadata metadata = _safe_video_metadata(info, address);
    return {std::move(metadata), std::move(info)};
}

std::string metadata_json_text(const VideoMetadata& metadata) {
    return dump_json(metadata.to_json());
}

// _work_dir_matches reads this file to find the directory again, so a directory not named by the
// video's id can be found only once this has been written.
void write_metadata_json(const std::filesystem::path& work_dir, const VideoMetadata& metadata) {
    write_text_file(work_dir / METADATA_FILE_NAME, metadata_json_text(metadata));
}

}  // namespace clipwell
