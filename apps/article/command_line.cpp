/*
 * Turns the article program's arguments into options, runs the chosen mode and maps the outcome to
 * an exit code. article_main() parses first and ends at once when there are no options to act on.
 * Otherwise it updates the extractor, runs the pipeline for one address, or processes a workbook
 * when no address is given. All three share one interrupt check, and errors thrown while loading
 * the configuration or running either article mode are reported in one place.
 */
#include "apps/article/command_line.h"

#include <CLI/CLI.hpp>

#include "apps/article/article_files.h"
#include "apps/cli/cli.h"
#include "clipwell/batch/run_batch.h"
#include "clipwell/extractor_update/update_command.h"
#include "clipwell/foundation/console_interrupt.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/platform/console.h"

namespace fs = std::filesystem;

namespace clipwell {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_INTERRUPTED = 130;

constexpr const char* USAGE =
    "用法：clipwell_article [-h] [--version] [--config CONFIG] [--tasks TASKS] [--category CATEGORY]\n"
    "                       [--tags TAGS] [--images IMAGES] [--transcribe-only] [--proxy PROXY] "
    "[--cookies-from-browser BROWSER[:PROFILE]]\n"
    "                       [--language LANGUAGE] [--from {download,transcribe,polish,images,assemble}]\n"
    "                       [--regen N] [--update-extractor]\n"
    "                       [url]\n";

std::string stage_choices() {
    std::string text = "{";
    // The size is 1 while the text holds just the brace, so the first stage gets no comma: stages
    // a and b give {a,b}.
    for (const std::string_view stage : STAGES) text += (text.size() > 1 ? "," : "") + std::string(stage);
    return text + "}";
}

int cancelled() {
    std::cerr << "已取消。" << std::endl;
    return EXIT_INTERRUPTED;
}

// Batch mode: every unfinished row of the workbook --tasks names, else of the one the search finds.
int run_batch_mode(const ArticleOptions& options, const Config& config,
                   const CancellationCheck& interrupted) {
    // Compares the stage rather than asking whether --from was given, so naming the first stage is
    // accepted: it means a full run.
    if (options.start_stage != STAGES.front())
        throw ClipwellError("批处理模式不支持 --from，请直接运行完整流程。");
    if (options.regen) throw ClipwellError("批处理模式不支持 --regen，请在单视频模式使用。");
    const fs::path workbook =
        options.tasks ? path_from_utf8(*options.tasks) : default_batch_workbook(article_file_locations());
    const BatchSummary summary = run_batch(options, config, workbook, interrupted);
    std::cout << "批处理完成：处理 " << summary.processed << "，成功 " << summary.completed << "，失败 "
              << summary.failed << "，跳过 " << summary.skipped << std::endl;
    // One failed row is enough for exit code 1: nine completed and one failed gives 1, while
    // skipped rows do not count.
    return summary.failed > 0 ? EXIT_FAILED : EXIT_OK;
}

// --config names the file (with the .env beside it); without it both are looked for (article_files.h).
Config load_article_config(const ArticleOptions& options) {
    if (options.config) return load_config(path_from_utf8(*options.config));
    const ConfigFiles files = default_config_files(article_file_locations());
    return load_config(files.config, files.dotenv);
}

}  // namespace

ParsedArticleCommandLine parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    ArticleOptions options;
    // CLI11 keeps references to these variables and fills them during parsing, so they must live
    // until parse_command_line() has returned. They are copied into the options afterwards, and
    // only when given.
    std::string url, config, tasks, category, tags, proxy, cookies_from_browser, language;
    long long images = 0, regen = 0;

    CLI::App app(ARTICLE_PROGRAM_DESCRIPTION, ARTICLE_PROGRAM_NAME);
    use_program_help(app, USAGE);
    auto* url_option = app.add_option("url", url, "单视频地址；省略时读取项目目录下的 video_tasks.xlsx");
    auto* config_option = app.add_option("--config", config, "配置文件路径")->type_name("CONFIG");
    auto* tasks_option =
        app.add_option(
               "--tasks", tasks,
               "批处理表格路径；默认当前目录下的 video_tasks.xlsx，没有时用程序所在目录下已有的那一份")
            ->type_name("TASKS");
    auto* category_option = app.add_option("--category", category, "覆盖文章分类")->type_name("CATEGORY");
    auto* tags_option = app.add_option("--tags", tags, "逗号分隔的标签，覆盖模型生成值")->type_name("TAGS");
    auto* images_option =
        app.add_option("--images", images, "插图数量，0 表示不生成图片")->type_name("IMAGES");
    app.add_flag("--transcribe-only", options.transcribe_only,
                 "只下载视频和独立音频并生成转写，跳过文章模型和 Markdown");
    auto* proxy_option =
        app.add_option("--proxy", proxy, "下载视频使用的 HTTP/SOCKS 代理")->type_name("PROXY");
    auto* cookies_option =
        app.add_option("--cookies-from-browser", cookies_from_browser,
                       "显式允许视频下载组件读取该浏览器的 Cookie，例如 chrome；可在冒号后追加 Profile "
                       "名称或路径，例如 chrome:Profile 1")
            ->check(browser_cookie_validator().description(""))
            ->type_name("BROWSER[:PROFILE]");
    auto* language_option =
        app.add_option("--language", language, "Whisper 语言代码，如 zh、en；默认自动检测")
            ->type_name("LANGUAGE");
    // CLI11 appends a validator's description to the type name in the help. The empty description
    // keeps the list of stages from appearing twice, since type_name() already shows it.
    app.add_option("--from", options.start_stage, "从指定阶段继续执行")
        ->check(CLI::IsMember(std::vector<std::string>(STAGES.begin(), STAGES.end())).description(""))
        ->type_name(stage_choices());
    auto* regen_option = app.add_option("--regen", regen, "只重新生成第 N 张图")->type_name("N");
    bool update_extractor = false;
    app.add_flag(UPDATE_EXTRACTOR_FLAG, update_extractor, UPDATE_EXTRACTOR_HELP);

    // Tests whether a code is present, not its value: the 0 after --help must end the program too.
    if (const auto exit_code = parse_command_line(app, argc, argv, out, err))
        return {std::nullopt, *exit_code};
    // Counts occurrences instead of looking at the value, so an explicit --images 0 is told apart
    // from no --images at all.
    const auto given = [](const CLI::Option* option) { return option->count() > 0; };
    if (given(url_option)) options.url = url;
    if (given(config_option)) options.config = config;
    if (given(tasks_option)) options.tasks = tasks;
    if (given(category_option)) options.category = category;
    if (given(tags_option)) options.tags = tags;
    if (given(images_option)) options.images = images;
    if (given(proxy_option)) options.proxy = proxy;
    if (given(cookies_option)) options.cookies_from_browser = cookies_from_browser;
    if (given(language_option)) options.language = language;
    if (given(regen_option)) options.regen = regen;
    return {options, EXIT_OK, update_extractor};
}

int article_main(int argc, const char* const* argv) {
    // Must come before parsing, which may already print Chinese help or error text.
    platform::use_utf8_console_output();
    const ParsedArticleCommandLine parsed = parse_args(argc, argv);
    if (!parsed.options) return parsed.exit_code;
    const ArticleOptions& options = *parsed.options;

    install_console_interrupt_handler();
    const CancellationCheck interrupted = [] { return console_interrupt_requested(); };
    // Handled before the configuration is loaded, so a configuration that cannot be read does not
    // stop the update.
    if (parsed.update_extractor) return run_extractor_update_command(std::cout, std::cerr, interrupted);
    try {
        const Config config = load_article_config(options);
        // An empty address counts as none and leads to batch mode.
        if (options.url && !options.url->empty()) {
            const fs::path result = run_pipeline(options, config, interrupted);
            // The article is whole on disk: a Ctrl+C that came after the last stage's check stops nothing.
            std::cout << "完成：" << path_to_utf8(fs::absolute(result)) << std::endl;
            return EXIT_OK;
        }
        const int exit_code = run_batch_mode(options, config, interrupted);
        // An interrupt outranks the batch's own result: with failed rows and a Ctrl+C the exit
        // code is 130, not 1.
        if (console_interrupt_requested()) return cancelled();
        return exit_code;
    } catch (const DownloadCancelled&) {
        return cancelled();
    } catch (const std::exception& error) {
        // A stage stopped by Ctrl+C may fail in its own words (a child process ended by the signal).
        if (console_interrupt_requested()) return cancelled();
        std::cerr << "错误：" << error.what() << std::endl;
        return EXIT_FAILED;
    } catch (...) {
        // Reached by thrown objects that are not std::exception and so carry no message to print.
        if (console_interrupt_requested()) return cancelled();
        std::cerr << "错误：未知的内部错误。" << std::endl;
        return EXIT_FAILED;
    }
}

}  // namespace clipwell
