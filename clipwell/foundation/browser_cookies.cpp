/*
 * Handles the cookie source "BROWSER[:PROFILE]": it validates the setting, looks on disk for a
 * cookie database, and explains why reading one failed. The diagnosis joins an exception chain
 * into one lower-case text and searches it for known phrases, so it depends on the wording of
 * other programs' messages. is_lock is asked first, and the reasons for an unreadable store are
 * tried only when it says no, so the same error never gets both diagnoses.
 */
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/browser_cookies_internal.h"

#include <algorithm>
#include <filesystem>

#include "clipwell/foundation/text.h"
#include "clipwell/platform/user_paths.h"

namespace clipwell {

namespace {

// Any one of these is enough for is_lock. They are compared with lowered text, so a new marker
// must be written in lower case.
constexpr std::array<std::string_view, 9> direct_lock_markers = {
    "database is locked",      "database is busy",     "being used by another process",
    "used by another process", "winerror 32",          "数据库已锁定",
    "另一个程序正在使用",      "文件正由另一进程使用", "进程无法访问",
};

// Too general to count alone; is_lock also wants "cookie" and "database" in the text.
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

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view marker) { return text.find(marker) != std::string::npos; });
}

// The whole chain of `error`, lower case, each message separated by " | ".
std::string chain_text(const std::exception_ptr& error) {
    // The separator keeps a marker from matching across the end of one message and the start of
    // the next. `first` is tracked apart from `combined` so that an empty first message still gets
    // its separator.
    std::string combined;
    bool first = true;
    walk_error_chain(error, [&](const std::exception& e) {
        if (!first) combined += " | ";
        first = false;
        combined += to_lower(e.what());
    });
    return combined;
}

// "could not copy chrome cookie database" is a lock, "could not copy file" is not. The three parts
// of the copy test may come from different messages of the chain, since it searches the joined
// text.
bool is_lock(const std::string& combined) {
    const bool direct_lock = contains_any(combined, direct_lock_markers);
    const bool cookie_copy_failure = combined.find("cookie") != std::string::npos &&
                                     combined.find("database") != std::string::npos &&
                                     contains_any(combined, cookie_copy_markers);
    return direct_lock || cookie_copy_failure;
}

// Why the cookie store could not be read, in plain words; absent when the error is not about reading it. A
// site asking for cookies ("use --cookies-from-browser") is not a failure to read them.
std::optional<std::string> cookie_read_reason(const std::string& combined, const std::string& name) {
    // The tests run from specific to general. "could not find chrome cookies database" would also
    // satisfy the profile test below and the damaged-database test at the end, so this one must
    // come first.
    if (combined.find("could not find") != std::string::npos &&
        combined.find("cookies database") != std::string::npos) {
        return "这台电脑的当前用户没有 " + name + " 的 Cookie（可能没有安装 " + name +
               "，或从未用它打开过网站）";
    }
    if (combined.find("could not find") != std::string::npos &&
        (combined.find("profile") != std::string::npos || combined.find("cookie") != std::string::npos)) {
        return "没有找到指定的 " + name + " 用户配置";
    }
    // These words also occur in errors that have nothing to do with cookies, hence the second
    // condition. "failed to decrypt cookies database" must end here, before the next loop calls
    // the database damaged.
    for (const char* marker : {"decrypt", "keyring", "secretstorage", "kwallet", "dpapi"}) {
        if (combined.find(marker) != std::string::npos && combined.find("cookie") != std::string::npos) {
            return "无法解密 " + name + " 的 Cookie（系统的密钥存储不可用或拒绝了访问）";
        }
    }
    for (const char* marker : {"cookies database", "cookie database", "failed to load cookies",
                               "unable to load cookies", "error loading cookies"}) {
        if (combined.find(marker) != std::string::npos) {
            return name + " 的 Cookie 数据库无法读取，可能已损坏";
        }
    }
    return std::nullopt;
}

// "firefox:work" gives "firefox"; without a colon, find returns npos and substr keeps the whole
// text.
std::string browser_part(const std::string& spec) {
    return spec.substr(0, spec.find(':'));
}

}  // namespace

// The base class is initialised before the members, so the message works out the name for itself.
// `display_name` is built from `browser`, which must therefore stay declared before it.
BrowserCookieLocked::BrowserCookieLocked(const std::string& browser_spec)
    : ClipwellError([&] {
          const std::string name = display_name_of(browser_part(browser_spec));
          return "无法读取 " + name + " Cookie：浏览器正在占用 Cookie 数据库。请完全关闭 " + name +
                 "（包括后台进程）后重试，或将 Cookie 来源改为“不使用”。";
      }()),
      browser(browser_part(browser_spec)),
      display_name(display_name_of(browser)) {}

BrowserCookieUnreadable::BrowserCookieUnreadable(const std::string& browser_spec, const std::string& reason)
    : ClipwellError(
          "无法读取 " + display_name_of(browser_part(browser_spec)) + " 的 Cookie：" + reason +
          "。可以不使用 Cookie 重新开始，或在“Cookie 来源”中选择这台电脑上登录过视频网站的浏览器。"),
      browser(browser_part(browser_spec)),
      display_name(display_name_of(browser)) {}

bool browser_cookie_store_exists(const std::string& browser) {
    namespace fs = std::filesystem;
    for (const fs::path& root : platform::browser_profile_roots(browser)) {
        // Each root starts with a clear error, so one that is missing or unreadable only moves the
        // search on to the next.
        std::error_code error;
        // Profiles sit one or two levels down: "Default/Cookies", "Default/Network/Cookies",
        // "xxxx.default-release/cookies.sqlite".
        fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            // Depth counts from 0 for entries directly in the root: in "Default/Network/Cookies"
            // the file has depth 2. Anything deeper is neither examined nor entered, which bounds
            // the walk through a large profile.
            if (walk.depth() >= 3) {
                walk.disable_recursion_pending();
                continue;
            }
            const std::string file = walk->path().filename().string();
            // The name alone does not settle it: a directory called "Cookies" is no database.
            if ((file == "Cookies" || file == "cookies.sqlite") && walk->is_regular_file(error)) return true;
        }
    }
    return false;
}

std::vector<std::string> parse_browser_cookie_spec(const std::string& value) {
    // Only the first colon separates, so a Windows path survives: "firefox:C:\p" gives "firefox"
    // and "C:\p". Browser names match exactly, so "Chrome" is refused, as is an empty value.
    const auto separator = value.find(':');
    const std::string browser = value.substr(0, separator);
    if (std::find(BROWSER_COOKIE_SOURCES.begin(), BROWSER_COOKIE_SOURCES.end(), browser) ==
        BROWSER_COOKIE_SOURCES.end()) {
        std::string supported;
        for (std::string_view name : BROWSER_COOKIE_SOURCES) {
            if (!supported.empty()) supported += ", ";
            supported += name;
        }
        throw ClipwellError("不支持的浏览器：" + browser + "；可选：" + supported);
    }
    // No colon means no profile was given, whereas "chrome:" names an empty one and is refused
    // below.
    if (separator == std::string::npos) return {browser};
    std::string profile = value.substr(separator + 1);
    if (is_blank(profile)) throw ClipwellError("浏览器 Profile 路径不能为空。");
    return {browser, std::move(profile)};
}

std::string _browser_cookie_argument(const std::string& value) {
    try {
        // Called only for its exception; the parsed parts are dropped, and whoever uses the
        // returned text has to parse it again.
        parse_browser_cookie_spec(value);
    } catch (const ClipwellError& error) {
        throw UsageError(error.what(), std::current_exception());
    }
    return value;
}

std::optional<BrowserCookieLocked> browser_cookie_lock_error(const std::exception_ptr& error,
                                                             const std::optional<std::string>& browser_spec) {
    if (!browser_spec || browser_spec->empty()) return std::nullopt;
    try {
        if (is_lock(chain_text(error))) return BrowserCookieLocked(*browser_spec);
    } catch (...) {
        // Diagnosis is best effort: a failure here must never hide the original error.
    }
    return std::nullopt;
}

}  // namespace clipwell

namespace clipwell {

std::optional<BrowserCookieUnreadable> browser_cookie_read_error(
    const std::exception_ptr& error, const std::optional<std::string>& browser_spec) {
    if (!browser_spec || browser_spec->empty()) return std::nullopt;
    try {
        const std::string combined = chain_text(error);
        // A lock message can also contain a damage marker: "could not copy chrome cookie database"
        // holds "cookie database" and would otherwise be reported as a damaged store.
        if (is_lock(combined)) return std::nullopt;
        if (auto reason = cookie_read_reason(combined, display_name_of(browser_part(*browser_spec)))) {
            return BrowserCookieUnreadable(*browser_spec, *reason);
        }
    } catch (...) {
        // As for the lock: best effort, never hiding the original error.
    }
    return std::nullopt;
}

}  // namespace clipwell
