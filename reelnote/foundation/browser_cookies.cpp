/*
 * Checks browser cookie specs and recognizes, from the text of an error chain, that a browser
 * holds its cookie database locked. Specs are split at the first colon throughout, so parser and
 * error agree on the browser name. Recognition yields an error object for the caller to throw,
 * with a message telling the user to close that browser.
 */
#include "reelnote/foundation/browser_cookies.h"

#include <algorithm>

#include "reelnote/foundation/text.h"

namespace reelnote {

namespace {

// Each of these is enough alone. They are sought in lowered text, so entries in both lists must be
// lower case.
constexpr std::array<std::string_view, 9> direct_lock_markers = {
    "database is locked",     "database is busy", "being used by another process",
    "used by another process", "winerror 32",      "数据库已锁定",
    "另一个程序正在使用",     "文件正由另一进程使用", "进程无法访问",
};

// These could concern other files, so they count just when "cookie" and "database" occur as well.
constexpr std::array<std::string_view, 6> cookie_copy_markers = {
    "could not copy", "couldn't copy", "unable to copy", "failed to copy", "无法复制", "不能复制",
};

std::string display_name_of(const std::string& browser) {
    if (browser == "chrome") return "Chrome";
    if (browser == "edge") return "Edge";
    if (browser == "firefox") return "Firefox";
    if (browser == "brave") return "Brave";
    return browser;
}

// Without a colon, find returns npos and substr keeps the whole text: "chrome:Work" and "chrome"
// both give "chrome".
std::string browser_part(const std::string& spec) { return spec.substr(0, spec.find(':')); }

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view marker) { return text.find(marker) != std::string::npos; });
}

}  // namespace

// The message is built in a lambda because the base class is initialized before the members.
// display_name is derived from the member `browser`, which must therefore stay declared ahead of
// it.
BrowserCookieLocked::BrowserCookieLocked(const std::string& browser_spec)
    : ReelnoteError([&] {
          const std::string name = display_name_of(browser_part(browser_spec));
          return "无法读取 " + name + " Cookie：浏览器正在占用 Cookie 数据库。请完全关闭 " + name +
                 "（包括后台进程）后重试，或将 Cookie 来源改为“不使用”。";
      }()),
      browser(browser_part(browser_spec)),
      display_name(display_name_of(browser)) {}

std::vector<std::string> parse_browser_cookie_spec(const std::string& value) {
    const auto separator = value.find(':');
    const std::string browser = value.substr(0, separator);
    // The comparison is exact, so "Chrome" with a capital is refused.
    if (std::find(BROWSER_COOKIE_SOURCES.begin(), BROWSER_COOKIE_SOURCES.end(), browser) ==
        BROWSER_COOKIE_SOURCES.end()) {
        std::string supported;
        for (std::string_view name : BROWSER_COOKIE_SOURCES) {
            if (!supported.empty()) supported += ", ";
            supported += name;
        }
        throw ReelnoteError("不支持的浏览器：" + browser + "；可选：" + supported);
    }
    if (separator == std::string::npos) return {browser};
    // Later colons belong to the profile: "firefox:a:b" gives {"firefox", "a:b"}. A colon with
    // nothing but blanks after it is an error, not a missing profile.
    std::string profile = value.substr(separator + 1);
    if (is_blank(profile)) throw ReelnoteError("浏览器 Profile 路径不能为空。");
    return {browser, std::move(profile)};
}

std::string _browser_cookie_argument(const std::string& value) {
    try {
        // Called for its exceptions; the parsed parts are dropped and the text is parsed again
        // when the download options are built.
        parse_browser_cookie_spec(value);
    } catch (const ReelnoteError& error) {
        throw UsageError(error.what(), std::current_exception());
    }
    return value;
}

std::optional<BrowserCookieLocked> browser_cookie_lock_error(const std::exception_ptr& error,
                                                             const std::optional<std::string>& browser_spec) {
    if (!browser_spec || browser_spec->empty()) return std::nullopt;
    try {
        std::string combined;
        bool first = true;
        // All messages are joined before the search, so the words can come from different links:
        // "failed to copy" in one and "cookie database" in another still match together.
        walk_error_chain(error, [&](const std::exception& e) {
            if (!first) combined += " | ";
            first = false;
            combined += to_lower(e.what());
        });
        const bool direct_lock = contains_any(combined, direct_lock_markers);
        const bool cookie_copy_failure = combined.find("cookie") != std::string::npos &&
                                         combined.find("database") != std::string::npos &&
                                         contains_any(combined, cookie_copy_markers);
        if (direct_lock || cookie_copy_failure) return BrowserCookieLocked(*browser_spec);
    } catch (...) {
        // Diagnosis is best effort: a failure here must never hide the original error.
    }
    return std::nullopt;
}

}  // namespace reelnote
