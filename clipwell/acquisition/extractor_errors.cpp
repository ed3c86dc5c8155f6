#include "clipwell/acquisition/extractor_errors.h"

#include <array>
#include <regex>

#include "clipwell/foundation/text.h"

namespace clipwell {

namespace {

struct FailureClass {
    std::array<std::string_view, 6> markers;  // lower case; any one of them identifies the class
    std::string_view explanation;
    // A site changed what it serves and the extractor has not caught up yet: an update often helps.
    bool old_extractor_symptom = false;
};

// Checked in order: the more specific classes come first (a site asking for login may also answer 403).
constexpr std::array<FailureClass, 13> FAILURE_CLASSES = {{
    {{"connection refused", "errno 111", "winerror 10061", "actively refused"},
     "无法连接到网站（连接被拒绝）。请检查网络和代理设置，稍后再试。"},
    {{"name or service not known", "temporary failure in name resolution", "getaddrinfo failed",
      "nodename nor servname", "no address associated with hostname", "errno 11001"},
     "无法解析网站的域名。请检查网络连接和地址的拼写。"},
    {{"timed out", "timeouterror", "time-out", "timeout"}, "连接网站超时。请检查网络后重试。"},
    {{"address family not supported", "errno 97", "cannot assign requested address",
      "network is unreachable"},
     "当前网络无法访问这个地址（例如不支持 IPv6）。请检查网络或代理设置。"},
    {{"unsupported url"}, "不支持这个地址。请提供抖音或 Bilibili 的视频地址。", true},
    {{"fresh cookies", "login required", "log in", "sign in", "registered users", "--cookies"},
     "网站要求登录或新的 Cookie。请先在浏览器中登录网站并打开一次视频页面，再用该浏览器作为 Cookie 来源。",
     true},
    {{"not available in your country", "geo restrict", "geo-restrict", "region", "premium", "members only"},
     "视频有地区或会员限制。请使用有观看权限的账号所在浏览器的 Cookie。"},
    {{"video unavailable", "has been removed", "been deleted", "no longer available", "视频不见了",
      "稿件不可见"},
     "视频已被删除或设为不可见。请确认它在网站上仍能打开。"},
    {{"http error 403"}, "网站拒绝访问（HTTP 403）。请稍后重试，或使用登录过该网站的浏览器的 Cookie。", true},
    {{"http error 404"}, "网站上没有这个页面（HTTP 404）。请检查地址是否完整，视频是否仍在。"},
    {{"http error 412"},
     "网站拦截了这次请求（HTTP 412，通常是访问过于频繁或缺少 "
     "Cookie）。请稍后重试，或使用登录过该网站的浏览器的 Cookie。",
     true},
    {{"http error 429"}, "访问过于频繁，网站暂时拒绝（HTTP 429）。请等几分钟再试。"},
    {{"http error 5"}, "网站暂时出错（HTTP 5xx）。请稍后重试。"},
}};

const FailureClass* class_of(const std::string& lowered) {
    for (const FailureClass& each : FAILURE_CLASSES) {
        for (std::string_view marker : each.markers) {
            if (!marker.empty() && lowered.find(marker) != std::string::npos) return &each;
        }
    }
    return nullptr;
}

}  // namespace

std::string without_developer_advice(std::string_view extractor_text) {
    // "; please report this issue on https://…, filling out the appropriate issue template. Confirm you are
    // on the latest version using … -U" and the like: useful to the extractor's developers, never to a user.
    static const std::regex advice(
        R"([;,.]?\s*(please report this issue|confirm you are on the latest version|make sure you are using the latest version|use --verbose|if you are using an outdated version|see\s+https?://\S+\s+for)[\s\S]*$)",
        std::regex::icase);
    std::string text = std::regex_replace(std::string(extractor_text), advice, "");
    return strip(text);
}

std::string extractor_failure_message(std::string_view prefix, std::string_view extractor_text,
                                      const std::optional<std::string>& old_extractor_hint) {
    const std::string cleaned = without_developer_advice(extractor_text);
    const std::string lowered = to_lower(cleaned);
    const FailureClass* failure = class_of(lowered);
    std::string message = std::string(prefix) + (failure ? std::string(failure->explanation) : cleaned);
    // "Unable to extract …": the page no longer looks as the extractor expects.
    const bool old_symptom =
        failure ? failure->old_extractor_symptom : lowered.find("unable to extract") != std::string::npos;
    if (old_symptom && old_extractor_hint) message += (failure ? "" : "\n") + *old_extractor_hint;
    return message;
}

}  // namespace clipwell
