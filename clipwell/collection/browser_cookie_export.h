#pragma once

#include <filesystem>
#include <functional>
#include <string>

// Reading a browser's cookie store is the extractor's business: it knows the stores' formats and how each
// browser encrypts them. The session asks it to write the cookies as a Netscape cookie file and loads that.
namespace clipwell::collection {

// Writes the cookies of the browser cookie source `cookies_from_browser` ("BROWSER[:PROFILE]") to `target`
// in the Netscape cookie file format.
using BrowserCookieExporter =
    std::function<void(const std::string& cookies_from_browser, const std::filesystem::path& target)>;

// Runs the extractor (the one require_extractor() finds) with an argument vector. A failure is a
// ClipwellError "读取浏览器 Cookie 失败：{the extractor's last words}" whose cause is the ChildProcessError
// with its standard error, so a locked cookie database is recognised by browser_cookie_lock_error.
void export_browser_cookies_with_extractor(const std::string& cookies_from_browser,
                                           const std::filesystem::path& target);

}  // namespace clipwell::collection
