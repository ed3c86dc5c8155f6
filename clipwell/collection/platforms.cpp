/*
 * Builds request and video addresses from host settings, which are read again at every call and
 * not kept here. Values used as address prefixes pass through origin(); the bare host and domain
 * names that callers compare with a parsed hostname come without a scheme.
 */
#include "clipwell/collection/platforms.h"

#include "clipwell/acquisition/source.h"

#include <cstdlib>

#include "clipwell/foundation/text.h"
#include "clipwell/platform/environment.h"

namespace clipwell::collection {

namespace {

std::string setting(const char* name, const char* fallback) {
    const auto value = clipwell::platform::environment_variable(name);
    if (!value) return fallback;
    std::string text = clipwell::strip(*value);
    // A variable that is set but blank counts as unset, so no address is built on an empty host.
    return text.empty() ? fallback : text;
}

std::string origin(const char* name, const char* fallback) {
    std::string value = setting(name, fallback);
    if (value.find("://") == std::string::npos) return "https://" + value;
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

}  // namespace

std::string douyin_web_origin() {
    return origin("CLIPWELL_DOUYIN_WEB_HOST", "www.douyin.com");
}
std::string bilibili_api_origin() {
    return origin("CLIPWELL_BILIBILI_API_HOST", "api.bilibili.com");
}
std::string bilibili_web_origin() {
    return origin("CLIPWELL_BILIBILI_WEB_HOST", "www.bilibili.com");
}

std::string bilibili_short_link_host() {
    return setting("CLIPWELL_BILIBILI_SHORT_LINK_HOST", "b23.tv");
}
std::string douyin_domain() {
    // The qualification is needed: a bare douyin_domain() would call this function itself without
    // end.
    return clipwell::douyin_domain();
}
std::string bilibili_domain() {
    return setting("CLIPWELL_BILIBILI_DOMAIN", "bilibili.com");
}

std::string douyin_detail_api() {
    return douyin_web_origin() + "/aweme/v1/web/aweme/detail/";
}
std::string douyin_mix_api() {
    return douyin_web_origin() + "/aweme/v1/web/mix/aweme/";
}
std::string bilibili_series_api() {
    return bilibili_api_origin() + "/x/series/series";
}
std::string bilibili_series_archives_api() {
    return bilibili_api_origin() + "/x/series/archives";
}

std::string douyin_video_url(const std::string& video_id) {
    return douyin_web_origin() + "/video/" + video_id;
}
std::string bilibili_video_url(const std::string& bvid) {
    return bilibili_web_origin() + "/video/" + bvid;
}

}  // namespace clipwell::collection
