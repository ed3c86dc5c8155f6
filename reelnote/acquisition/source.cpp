/*
 * Turns pasted text into one video address, has the extractor read that video, and reduces the
 * JSON it returns to a small checked record. The address is normalized first, since the same form
 * is both sent to the extractor and kept as the fallback URL in the record. extract_video_metadata
 * hands back the raw JSON beside the record, and pick_subtitle_language works on JSON of that
 * shape. The Douyin host names are read from the environment on each call; the compiled patterns
 * are the state kept between calls.
 */
#include "reelnote/acquisition/source.h"

#include <algorithm>
#include <cstdlib>

#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/browser_cookies.h"
#include "reelnote/foundation/numbers.h"
#include "reelnote/foundation/paths.h"
#include "reelnote/foundation/regex.h"
#include "reelnote/foundation/text.h"

namespace reelnote {

namespace {

// A variable that is set but empty counts as unset, so an empty export still gives the fallback.
std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// A function-local static compiles the pattern once, on first use, and spares it any dependence on
// the start-up order of other globals.
const Regex& url_pattern() {
    static const Regex pattern(URL_PATTERN, Regex::IGNORE_CASE);
    return pattern;
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string ascii_lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Returns -1 for a character that is no hex digit; form_decode relies on that to leave a broken
// escape alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one query component: "+" is a blank, "%XY" a byte; a broken escape stays as written.
std::string form_decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%E4" gives 14 * 16 + 4 = 228, one byte; a multi-byte UTF-8 character is rebuilt
            // from several escapes in a row.
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

struct UrlParts {
    std::string hostname;  // lower case, without user information and port
    std::string path;
    std::string query;
};

// Cuts from the outside in: scheme, fragment, query, then authority and path. The fragment must go
// before the query is looked for, because a "?" after "#" belongs to the fragment. Absent means
// there is no valid scheme; an address without "//" still gives parts, but with an empty hostname.
std::optional<UrlParts> split_url(const std::string& address) {
    const auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(address[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = address[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    std::string rest = address.substr(colon + 1);
    if (const auto hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
    UrlParts parts;
    if (const auto question = rest.find('?'); question != std::string::npos) {
        parts.query = rest.substr(question + 1);
        rest.erase(question);
    }
    if (rest.rfind("//", 0) == 0) {
        // The search starts at 2 to pass over the "//" itself. With no further slash the whole
        // rest is the authority and the path stays empty.
        const auto slash = rest.find('/', 2);
        std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        parts.path = slash == std::string::npos ? "" : rest.substr(slash);
        // User information goes first, because it may contain a ":" that the port search below
        // would take for the start of the port.
        if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
        // A bracketed IPv6 host has colons of its own, so it is cut at "]" instead: "[::1]:80" has
        // its bracket at 4 and keeps 3 characters from position 1, "::1".
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            authority = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else if (const auto port = authority.find(':'); port != std::string::npos) {
            authority.erase(port);
        }
        parts.hostname = ascii_lower(authority);
    } else {
        parts.path = rest;
    }
    return parts;
}

// The first non-empty value of a query parameter, decoded.
std::optional<std::string> query_value(const std::string& query, const std::string& name) {
    std::size_t start = 0;
    // The last pair sets start to size + 1, which ends the loop; start == size is still a valid
    // substr position and yields an empty pair.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string_view pair = std::string_view(query).substr(start, end - start);
        start = end + 1;
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        // Names are compared after decoding, so an escaped spelling of the name matches too. The
        // split at "&" and "=" comes before decoding, so that an escaped separator inside a value
        // stays part of it.
        if (form_decode(pair.substr(0, equals)) != name) continue;
        std::string value = form_decode(pair.substr(equals + 1));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction in the comparison would wrap around for a
    // text shorter than the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Maps the page that shows a video as an overlay to that video's own page: path "/jingxuan/" with
// modal_id=123 becomes "/video/123" on the configured web host. Whatever does not fit this shape
// comes back unchanged.
std::string rewrite_douyin_jingxuan(const std::string& address) {
    const auto parts = split_url(address);
    // split_url lowers the hostname, so a domain set through the environment has to be lowered as
    // well to compare equal.
    const std::string domain = ascii_lower(douyin_domain());
    if (!parts || parts->hostname.empty() || !ends_with(parts->hostname, domain)) return address;
    std::string path = parts->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path != "/jingxuan") return address;
    const auto modal_id = query_value(parts->query, "modal_id");
    // query_value never returns an empty value, so all_of cannot pass here for want of characters.
    if (!modal_id || !std::all_of(modal_id->begin(), modal_id->end(), is_ascii_digit)) return address;
    return "https://" + douyin_web_host() + "/video/" + *modal_id;
}

// Runs of characters outside A–Z, a–z, 0–9, ".", "_", "-" become one "-"; "-" and "." leave both ends.
std::string safe_identifier(const std::string& text) {
    static const Regex unsafe("[^A-Za-z0-9._-]+");
    std::string safe = unsafe.replace(text, "-");
    // Trimming the ends turns "." and ".." into an empty result, so neither can become a directory
    // name, and "a/b?" ends as "a-b". Once a first kept character exists, the search for the last
    // one succeeds too.
    const auto first = safe.find_first_not_of("-.");
    if (first == std::string::npos) return "";
    return safe.substr(first, safe.find_last_not_of("-.") - first + 1);
}

// The pointer leads into `info` and is valid while that object lives unchanged. Null stands for
// both a missing key and a value that is not an object.
const Json* field(const Json& info, const char* key) {
    if (!info.is_object()) return nullptr;
    const auto it = info.find(key);
    return it == info.end() ? nullptr : &*it;
}

}  // namespace

// Carries both identifiers: source_id is the extractor's own, id the form reduced to characters
// fit for a directory name.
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
    return setting(DOUYIN_DOMAIN_ENV, "douyin.com");
}
std::string douyin_web_host() {
    return setting(DOUYIN_WEB_HOST_ENV, "www.douyin.com");
}

std::string normalize_video_url(const std::string& text) {
    const std::string trimmed = strip(text);
    std::string address;
    // Text that is an address as a whole keeps its last characters; an address found inside a
    // sentence loses closing punctuation, so a match ending in "/12)." is cut to "/12". Without a
    // match the original text goes back untrimmed, leaving the extractor to judge it.
    if (!trimmed.empty() && url_pattern().full_match(trimmed)) {
        address = trimmed;
    } else if (const auto match = url_pattern().search(text)) {
        address = match->text();
        const auto end = address.find_last_not_of(".,;:!?)]}");
        address.erase(end == std::string::npos ? 0 : end + 1);
    } else {
        return text;
    }
    return rewrite_douyin_jingxuan(address);
}

// Gives "" for a missing value and also for null, false, zero and empty containers, so callers
// need a single emptiness test: a duration of 0 becomes "", 125 becomes "125". Non-empty
// containers come out as JSON text.
std::string _value_as_text(const Json* value) {
    if (!value || value->is_null()) return "";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "true" : "";
    // Must precede the signed test: is_number_integer is also true for unsigned values, and one
    // above the int64 range would come out wrong through get<std::int64_t>.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number == 0 ? "" : std::to_string(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        return number == 0 ? "" : std::to_string(number);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        return number == 0.0 ? "" : format_float(number);
    }
    return value->empty() ? "" : value->dump();
}

VideoMetadata _safe_video_metadata(const Json& info, const std::string& url) {
    // Refused before the fields are read, since a playlist may carry an id and title and would
    // otherwise pass as a video.
    if (const Json* type = field(info, "_type"); type && type->is_string() && *type == "playlist") {
        throw ReelnoteError("暂不支持播放列表，请提供单个视频地址。");
    }
    VideoMetadata metadata;
    metadata.source_id = strip(_value_as_text(field(info, "id")));
    metadata.title = strip(_value_as_text(field(info, "title")));
    if (metadata.source_id.empty() || metadata.title.empty()) {
        throw ReelnoteError("无法从视频地址读取视频 ID 或标题。");
    }
    metadata.id = safe_identifier(metadata.source_id);
    if (metadata.id.empty()) throw ReelnoteError("视频 ID 不能用作输出目录名。");
    metadata.url = _value_as_text(field(info, "webpage_url"));
    if (metadata.url.empty()) metadata.url = url;
    metadata.uploader = _value_as_text(field(info, "uploader"));
    metadata.duration = _value_as_text(field(info, "duration"));
    return metadata;
}

std::optional<std::string> pick_subtitle_language(const Json& info) {
    // The kind is the outer loop, so a track under "subtitles" in any listed language wins over an
    // automatic caption in the first one. Within a kind the order of SUBTITLE_LANGUAGES decides,
    // and the presence of the key is enough.
    for (const char* kind : {"subtitles", "automatic_captions"}) {
        const Json* tracks = field(info, kind);
        if (!tracks || !tracks->is_object()) continue;
        for (std::string_view language : SUBTITLE_LANGUAGES) {
            if (tracks->contains(std::string(language))) return std::string(language);
        }
    }
    return std::nullopt;
}

ExtractorOptions _download_options(const std::optional<std::string>& proxy,
                                   const std::optional<std::string>& cookies_from_browser,
                                   const std::optional<std::filesystem::path>& cookie_file) {
    ExtractorOptions options;
    options.set("noplaylist", true).set("quiet", true).set("no_warnings", true);
    // An empty proxy or cookie source is treated like an absent one, leaving the option unset.
    if (proxy && !proxy->empty()) options.set("proxy", *proxy);
    if (cookies_from_browser && !cookies_from_browser->empty()) {
        options.set("cookiesfrombrowser", parse_browser_cookie_spec(*cookies_from_browser));
    }
    if (cookie_file) options.set("cookiefile", path_to_utf8(*cookie_file));
    return options;
}

std::pair<VideoMetadata, Json> extract_video_metadata(
    const std::string& url, const std::optional<std::string>& proxy,
    const std::optional<std::string>& cookies_from_browser,
    const std::optional<std::filesystem::path>& cookie_file) {
    const std::string address = normalize_video_url(url);
    // This check and the option building stay outside the try block, so their errors, such as an
    // unsupported browser, keep their own wording without the prefix for a failed read.
    require_extractor();
    const ExtractorOptions options = _download_options(proxy, cookies_from_browser, cookie_file);
    Json info;
    try {
        info = extractor::read_info(address, options);
    } catch (const std::exception& error) {
        // The caught error travels along as the cause, which lets a later look through the error
        // chain, as in browser_cookie_lock_error, still find the extractor's own text.
        throw ReelnoteError(std::string("读取视频信息失败：") + error.what(), std::current_exception());
    }
    if (!info.is_object()) throw ReelnoteError(EXTRACTOR_INVALID_INFO_MESSAGE);
    // The record has to be built before the return moves `info` away.
    VideoMetadata metadata = _safe_video_metadata(info, address);
    return {std::move(metadata), std::move(info)};
}

std::string metadata_json_text(const VideoMetadata& metadata) {
    return dump_json(metadata.to_json());
}

// `work_dir` must already exist, because opening the file creates no directories.
void write_metadata_json(const std::filesystem::path& work_dir, const VideoMetadata& metadata) {
    write_text_file(work_dir / METADATA_FILE_NAME, metadata_json_text(metadata));
}

}  // namespace reelnote
