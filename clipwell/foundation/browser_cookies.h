#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipwell/foundation/errors.h"

namespace clipwell {

// Browsers whose cookie stores the extractor may read; sorted, which is also the order shown to users.
inline constexpr std::array<std::string_view, 4> BROWSER_COOKIE_SOURCES = {"brave", "chrome", "edge",
                                                                           "firefox"};

// A running browser keeps its cookie database locked.
class BrowserCookieLocked : public ClipwellError {
  public:
    explicit BrowserCookieLocked(const std::string& browser_spec);

    std::string browser;
    std::string display_name;
};

// Reading a browser's cookies failed for another reason than a lock: no store, no key to decrypt it, a
// damaged database. The message names the browser and the reason in plain words.
class BrowserCookieUnreadable : public ClipwellError {
  public:
    BrowserCookieUnreadable(const std::string& browser_spec, const std::string& reason);

    std::string browser;
    std::string display_name;
};

// Whether the current user has a cookie store of `browser`: a profile of it holds a cookie database.
bool browser_cookie_store_exists(const std::string& browser);

// "BROWSER[:PROFILE]" → {browser} or {browser, profile}; the profile is kept exactly as written.
std::vector<std::string> parse_browser_cookie_spec(const std::string& value);

// A BrowserCookieLocked for `browser_spec` when the chain of `error` shows a locked cookie database;
// absent otherwise, and always absent without a cookie source. Never throws.
std::optional<BrowserCookieLocked> browser_cookie_lock_error(const std::exception_ptr& error,
                                                             const std::optional<std::string>& browser_spec);

// A BrowserCookieUnreadable for `browser_spec` when the chain of `error` shows that the extractor could not
// read the browser's cookie store; absent for a locked store (see above), without a cookie source, and for
// every other error. Never throws.
std::optional<BrowserCookieUnreadable> browser_cookie_read_error(
    const std::exception_ptr& error, const std::optional<std::string>& browser_spec);

}  // namespace clipwell
