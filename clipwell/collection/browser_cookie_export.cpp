#include "clipwell/collection/browser_cookie_export.h"

#include <vector>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/extractor.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/system_errors.h"
#include "clipwell/foundation/text.h"

namespace clipwell::collection {

namespace {

std::string last_line(const std::string& text) {
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        std::string line =
            clipwell::strip(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) last = std::move(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return last;
}

}  // namespace

void export_browser_cookies_with_extractor(const std::string& cookies_from_browser,
                                           const std::filesystem::path& target) {
    const std::vector<std::string> parsed = clipwell::parse_browser_cookie_spec(cookies_from_browser);
    const std::string source = parsed.size() == 2 ? parsed[0] + ":" + parsed[1] : parsed[0];

    // The extractor only writes its cookie jar when it is asked to do something; emptying a private cache
    // directory is the one action that needs no address and touches nothing of the user's.
    const std::filesystem::path cache = target.parent_path() / "extractor-cache";
    const std::string program = clipwell::path_to_utf8(clipwell::require_extractor());
    clipwell::ChildProcessSpec spec;
    spec.arguments = {program, "--ignore-config", "--quiet", "--no-warnings", "--cache-dir",
                      clipwell::path_to_utf8(cache), "--rm-cache-dir", "--cookies-from-browser", source,
                      "--cookies", clipwell::path_to_utf8(target)};
    const clipwell::ChildProcessResult result = clipwell::run_child_process(spec);
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);

    if (!result.succeeded() || !std::filesystem::is_regular_file(target, ignored)) {
        const auto failure = std::make_exception_ptr(clipwell::ChildProcessError(
            program, result.exit_status, result.stderr_text, result.killed_by_signal));
        std::string words = last_line(result.stderr_text);
        if (words.empty()) words = clipwell::error_message(failure);
        throw clipwell::ClipwellError("读取浏览器 Cookie 失败：" + words, failure);
    }
}

}  // namespace clipwell::collection
