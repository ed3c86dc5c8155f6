/*
 * Parses the collection downloader's command line, runs the download or the extractor update, and
 * turns the outcome into an exit code. The validators below judge the raw text of each number
 * before it is stored, so range errors come out as usage errors with exit code 2.
 * collection_main() starts work only when parsing yields options. From then on Ctrl+C is recorded
 * as a flag, which the download's result and errors are checked against.
 */
#include "apps/collection/command_line.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <CLI/CLI.hpp>

#include "apps/cli/cli.h"
#include "clipwell/extractor_update/update_command.h"
#include "clipwell/foundation/console_interrupt.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/console.h"

namespace clipwell::collection {

namespace {

constexpr const char* USAGE =
    "用法：download_collection [-h] [--version] [--output-dir OUTPUT_DIR]\n"
    "                          [--cookies-from-browser BROWSER[:PROFILE]] [--proxy PROXY] [--start START]\n"
    "                          [--limit LIMIT] [--retries RETRIES] [--delay DELAY] [--list-only]\n"
    "                          [--update-extractor]\n"
    "                          url\n";

std::string invalid_value(const std::string& text) {
    return "无效的值：'" + text + "'";
}

// A whole decimal number, surrounding blanks allowed.
std::optional<long long> whole_number(const std::string& text) {
    return clipwell::parse_int64(clipwell::strip(text));
}

// A decimal number of seconds, surrounding blanks allowed; read the same under every locale.
std::optional<double> decimal_number(const std::string& text) {
    return clipwell::parse_double(clipwell::strip(text));
}

// A whole number from 1 to `largest` (what the option's variable holds), handed on without its blanks.
CLI::Validator positive_whole_number(long long largest = std::numeric_limits<long long>::max()) {
    return CLI::Validator(
        [largest](std::string& value) -> std::string {
            const auto number = whole_number(value);
            // The upper bound is tested here, before CLI11 converts the text. For --retries it is
            // the largest int, so 3000000000 is refused as an invalid value, while 0 passes this
            // line and gets the message about being greater than 0.
            if (!number || *number > largest) return invalid_value(value);
            if (*number < 1) return "必须是大于 0 的整数";
            // Writes the number back in plain form, so " 5 " reaches the option's variable as "5".
            // This takes effect only when the validator is attached with transform(); check()
            // would drop the change.
            value = std::to_string(*number);
            return {};
        },
        "");
}

// Leaves the text unchanged. The --delay callback reads it again with the same decimal_number(),
// so whatever passes here also parses there, and the callback's fallback of 0.0 is not reached.
CLI::Validator non_negative_number() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // Not-a-number passes every comparison and an endless pause never ends: both are refused, as is
            // hexadecimal, which no one means by a number of seconds.
            const auto number = decimal_number(value);
            if (!number || !std::isfinite(*number)) return invalid_value(value);
            if (*number < 0) return "不能小于 0";
            return {};
        },
        "");
}

}  // namespace

ParsedCollectionCommandLine parse_collection_command_line(int argc, const char* const* argv,
                                                          std::ostream& out, std::ostream& err) {
    CollectionOptions options;
    std::string output_dir = "collections";
    // A plain number for CLI11 to fill. It is copied to options.limit only if the option was
    // given, so that "no limit" stays distinct from a number.
    long long limit = 0;
    CLI::App app(COLLECTION_PROGRAM_DESCRIPTION, COLLECTION_PROGRAM_NAME);
    clipwell::use_program_help(app, USAGE);
    // Has its value only after parsing, too late to decide whether the address is required: CLI11
    // enforces that during the parse. The raw arguments are therefore searched for the update flag
    // beforehand.
    bool update_extractor = false;
    // The update needs no address.
    app.add_option("url", options.url, "合集页面、合集内视频地址或完整分享文案")
        ->required(!clipwell::asks_for_extractor_update(argc, argv));
    app.add_option("--output-dir", output_dir, "合集输出目录，默认 collections")->type_name("OUTPUT_DIR");
    app.add_option("--cookies-from-browser", options.cookies_from_browser,
                   "让视频下载组件读取该浏览器的 Cookie，例如 chrome")
        ->check(clipwell::browser_cookie_validator().description(""))
        ->type_name("BROWSER[:PROFILE]");
    app.add_option("--proxy", options.proxy, "HTTP/SOCKS 代理")->type_name("PROXY");
    // Transforms rather than checks: the validators hand on the value without its blanks.
    app.add_option("--start", options.start, "从第几集开始下载，默认 1")
        ->transform(positive_whole_number())
        ->type_name("START");
    auto* limit_option = app.add_option("--limit", limit, "本次最多处理多少个视频；默认处理到合集末尾")
                             ->transform(positive_whole_number())
                             ->type_name("LIMIT");
    // options.retries is filled directly, so its bound is that of int, unlike the long long bound
    // of --start and --limit.
    app.add_option("--retries", options.retries, "接口和单视频失败重试次数，默认 3")
        ->transform(positive_whole_number(std::numeric_limits<int>::max()))
        ->type_name("RETRIES");
    // The option's own conversion would read the number through the C locale.
    app.add_option_function<std::string>(
           "--delay",
           [&options](const std::string& text) { options.delay = decimal_number(text).value_or(0.0); },
           "每个视频之间等待的秒数，默认 1")
        ->check(non_negative_number())
        ->type_name("DELAY");
    app.add_flag("--list-only", options.list_only, "只刷新 collection.json，不下载视频");
    app.add_flag(clipwell::UPDATE_EXTRACTOR_FLAG, update_extractor, clipwell::UPDATE_EXTRACTOR_HELP);

    if (const auto exit_code = clipwell::parse_command_line(app, argc, argv, out, err)) {
        return {std::nullopt, *exit_code};
    }
    // Converted after parsing, because CLI11 fills a string and the path has to be built from
    // UTF-8 explicitly.
    options.output_dir = clipwell::path_from_utf8(output_dir);
    if (limit_option->count() > 0) options.limit = limit;
    return {options, EXIT_OK, update_extractor};
}

int collection_main(int argc, const char* const* argv, const CollectionCallbacks& callbacks) {
    // Comes before parsing, since help and usage errors are already printed there.
    clipwell::platform::use_utf8_console_output();
    auto parsed = parse_collection_command_line(argc, argv);
    if (!parsed.options) return parsed.exit_code;
    const CollectionOptions& options = *parsed.options;

    clipwell::install_console_interrupt_handler();
    // Takes precedence over a download: an address given along with the flag is ignored.
    if (parsed.update_extractor) {
        return clipwell::run_extractor_update_command(std::cout, std::cerr,
                                                      [] { return clipwell::console_interrupt_requested(); });
    }
    const auto cancelled = [] {
        std::cerr << "已取消。" << std::endl;
        return EXIT_INTERRUPTED;
    };
    try {
        const CollectionDownloadResult result = execute_collection_download(options, callbacks);
        // The download can also return normally after Ctrl+C. The flag is checked before the
        // failures are counted, so an interrupted run gives 130 even when some entries failed.
        if (clipwell::console_interrupt_requested()) return cancelled();
        // A single failed entry makes the whole run end with 1.
        return result.failed > 0 ? EXIT_FAILED : EXIT_OK;
    } catch (const clipwell::DownloadCancelled&) {
        // Cancellation is an outcome of its own with code 130 and gets no error message, so it is
        // caught ahead of the general handler.
        return cancelled();
    } catch (const std::exception& error) {
        // Ctrl+C also reaches the extractor and the listing, which then fail in their own words.
        if (clipwell::console_interrupt_requested()) return cancelled();
        std::cerr << "错误：" << error.what() << std::endl;
        return EXIT_FAILED;
    }
}

}  // namespace clipwell::collection
