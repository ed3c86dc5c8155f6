#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clipwell/acquisition/extractor.h"
#include "clipwell/foundation/json_io.h"

// From a pasted address or share text to one address, and from the extractor's info record to the small,
// stable identity of a video that names and finds its task work directory.
namespace clipwell {

// The identity of one video; stored as metadata.json with these six keys in this order.
struct VideoMetadata {
    std::string id;         // source_id made safe for a directory name; never empty
    std::string source_id;  // the site's own id, trimmed; never empty
    std::string title;      // trimmed; never empty
    std::string url;
    std::string uploader;
    std::string duration;  // seconds as text, "" when unknown or zero

    Json to_json() const;
    bool operator==(const VideoMetadata&) const = default;
};

// How the extractor reaches a site: through a proxy, with a browser's cookie store ("BROWSER[:PROFILE]") or
// with a cookie file written earlier. Absent or empty members are not used.
struct SourceAccess {
    std::optional<std::string> proxy{};
    std::optional<std::string> cookies_from_browser{};
    std::optional<std::filesystem::path> cookie_file{};
};

// An address at the start of a text: http or https, up to white space, quotes, angle brackets or the
// full-width punctuation that share texts put right after it. Matched without regard to letter case.
inline constexpr const char* URL_PATTERN = "https?://[^\\s<>'\"，。；：！？、）》】）]+";

// Subtitle languages in order of preference.
inline constexpr std::array<std::string_view, 4> SUBTITLE_LANGUAGES = {"zh-Hans", "zh-CN", "zh", "en"};

inline constexpr const char* METADATA_FILE_NAME = "metadata.json";

// Douyin host settings (environment), with the site's real values as defaults: the domain whose sub-hosts
// are Douyin pages, and the web host of video pages.
inline constexpr const char* DOUYIN_DOMAIN_ENV = "CLIPWELL_DOUYIN_DOMAIN";
inline constexpr const char* DOUYIN_WEB_HOST_ENV = "CLIPWELL_DOUYIN_WEB_HOST";
std::string douyin_domain();    // "douyin.com"
std::string douyin_web_host();  // "www.douyin.com"

inline constexpr const char* EXTRACTOR_INVALID_INFO_MESSAGE = "视频下载组件返回了无效的视频信息。";

// The one address in a text (see URL_PATTERN), with a Douyin "/jingxuan?modal_id=N" page rewritten into the
// video page of N. A text without an address comes back unchanged.
std::string normalize_video_url(const std::string& text);

// The distinct addresses in a pasted text, in order: every http(s) address, whether the text holds one share
// text per line or addresses run together with white space or Chinese punctuation; each without the sentence
// punctuation after it and normalised as normalize_video_url reads it.
std::vector<std::string> video_addresses_in(const std::string& text);

// Reads the info record of the address in `url` and reduces it to the metadata record. Raises ClipwellError;
// DownloadCancelled passes unchanged.
std::pair<VideoMetadata, Json> extract_video_metadata(const std::string& url, const SourceAccess& access = {},
                                                      const CancellationCheck& cancel_check = {});

// The preferred subtitle language the record offers, manual subtitles before automatic captions.
std::optional<std::string> pick_subtitle_language(const Json& info);

// The whole content of metadata.json for a record, and the one write of it into a work directory.
std::string metadata_json_text(const VideoMetadata& metadata);
void write_metadata_json(const std::filesystem::path& work_dir, const VideoMetadata& metadata);

}  // namespace clipwell
