#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reelnote/foundation/errors.h"

namespace reelnote {

// Browsers whose cookie stores the extractor may read; sorted, which is also the order shown to users.
inline constexpr std::array<std::string_view, 4> BROWSER_COOKIE_SOURCES = {"brave", "chrome", "edge", "firefox"};

// A running browser keeps its cookie database locked.
class BrowserCookieLocked : public ReelnoteError {
public:
    explicit BrowserCookieLocked(const std::string& browser_spec);

    std::string browser;
    std::string display_name;
};

// "BROWSER[:PROFILE]" → {browser} or {browser, profile}; the profile is kept exactly as written.
std::vector<std::string> parse_browser_cookie_spec(const std::string& value);

// Validator of --cookies-from-browser: returns the text unchanged, or throws UsageError whose cause is the
// parser's ReelnoteError.
std::string _browser_cookie_argument(const std::string& value);

// A BrowserCookieLocked for `browser_spec` when the chain of `error` shows a locked cookie database;
// absent otherwise, and always absent without a cookie source. Never throws.
std::optional<BrowserCookieLocked> browser_cookie_lock_error(const std::exception_ptr& error,
                                                             const std::optional<std::string>& browser_spec);

}  // namespace reelnote
