/*
 * Gives the command-line programs a common face on top of CLI11: Chinese help, Chinese usage
 * errors and one check for the browser cookie option. use_program_help() installs a formatter that
 * holds the program's usage text. When parsing fails, parse_command_line() fetches that formatter
 * back from the app to print the same usage, then adds the message translated by
 * usage_error_text(). The help setup therefore has to come before the parse.
 */
#include "apps/cli/cli.h"

#include <memory>
#include <utility>

#include "clipwell/foundation/browser_cookies_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/regex.h"
#include "clipwell/foundation/version.h"

namespace clipwell {

namespace {

constexpr const char* OPTIONS_GROUP = "选项";

// CLI11's help layout with the program's own usage text in place of the generated one, so that help and
// usage errors show the same line.
class ProgramHelp : public CLI::Formatter {
  public:
    explicit ProgramHelp(std::string usage) : usage_(std::move(usage)) {
        // The first argument is the key by which CLI11 looks a label up, so it has to stay in
        // English.
        label("Positionals", "位置参数");
        label("REQUIRED", "必填");
        label("OPTIONS", OPTIONS_GROUP);
    }
    std::string make_usage(const CLI::App*, std::string) const override { return usage_; }
    // The usage first, then what the program does, as a usage error also begins.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        // Help for a subcommand inside its parent's help keeps the library's layout; the program's
        // usage text belongs to the whole program.
        if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, std::move(name), mode);
        return make_usage(app, name) + "\n" + make_description(app) + make_positionals(app) +
               make_groups(app, mode) + make_footer(app);
    }
    // Headings end with the full-width colon of Chinese text.
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> options) const override {
        std::string text = CLI::Formatter::make_group(group, is_positional, std::move(options));
        // Replaces the one-byte colon right after the group name; "选项:" becomes "选项：". If the
        // library writes the heading in another form, the text stays as it is.
        if (const auto at = text.find(group + ":"); at != std::string::npos)
            text.replace(at + group.size(), 1, "：");
        return text;
    }
    const std::string& usage() const { return usage_; }

  private:
    std::string usage_;
};

struct Translation {
    const char* pattern;
    const char* replacement;
};

// The sentences of CLI11 2.x that a malformed command line can produce; $1, $2 ... are the parts kept.
constexpr Translation TRANSLATIONS[] = {
    {"Could not convert: (.*) = (.*)", "$1 的值无效：'$2'"},
    {"The value (.*) is not an allowed value for (.*)", "$2 不接受取值 '$1'"},
    {"The following arguments? (?:was|were) not expected: (.*)", "无法识别的参数：$1"},
    {"(.*) is required", "缺少必填参数：$1"},
    {"(.*): [0-9]+ required .* missing", "$1 缺少取值"},
    {"Expected (?:exactly|at least) ([0-9]+) arguments? to (.*), got ([0-9]+)",
     "$2 需要 $1 个取值，实际得到 $3 个"},
    {"(.*): At (?:Most|least) ([0-9]+) required but received ([0-9]+)", "$1 需要 $2 个取值，实际得到 $3 个"},
    {"(.*): too many inputs for a flag", "$1 是开关，不接受取值"},
    {"(.*): Should be true/false or a number", "$1 是开关，不接受取值"},
    {"(.*) was given a disallowed flag override", "$1 是开关，不接受取值"},
    {"(.*): (.*) not in (\\{.*\\})", "$1 的取值 '$2' 不在可选范围内：$3"},
    {"(.*) excludes (.*)", "$1 不能与 $2 同时使用"},
    {"(.*) requires (.*)", "$1 需要同时给出 $2"},
};

}  // namespace

CLI::Validator browser_cookie_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            try {
                // An empty return means accepted in CLI11, and any other text is the error. Both
                // command lines attach this with check(), under which CLI11 discards the rewritten
                // value and keeps what the user typed.
                value = _browser_cookie_argument(value);
                return {};
            } catch (const UsageError& error) {
                return error.what();
            }
        },
        "BROWSER[:PROFILE]");
}

void use_program_help(CLI::App& app, std::string usage) {
    app.formatter(std::make_shared<ProgramHelp>(std::move(usage)));
    // Options copy these defaults at the moment they are added, so an option added earlier would
    // stay outside this group.
    app.option_defaults()->group(OPTIONS_GROUP);
    app.set_help_flag("-h,--help", "显示帮助并退出");
    // The name is read here, so the app must already have been given its name.
    app.set_version_flag("--version", app.get_name() + " " + program_version(), "显示版本并退出");
}

std::string usage_error_text(const CLI::ParseError& error) {
    const std::string text = error.what();
    // The first pattern that matches the whole text wins, so order matters and the loosest
    // patterns stand last. DOTALL lets a quoted value contain line breaks. For example "Could not
    // convert: --images = abc" gives $1 = --images and $2 = abc, and so "--images 的值无效：'abc'".
    for (const Translation& each : TRANSLATIONS) {
        const auto match = Regex(each.pattern, Regex::DOTALL).full_match(text);
        if (!match) continue;
        std::string out;
        for (const char* c = each.replacement; *c; ++c) {
            // One digit follows the dollar sign, so $1 to $9 can be used. Looking at c[1] stays
            // within the string, because at the last character it is the terminating zero.
            if (*c == '$' && c[1] >= '1' && c[1] <= '9')
                out += match->group(static_cast<std::size_t>(*++c - '0')).value_or("");
            else
                out += *c;
        }
        return out;
    }
    return text;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& success) {
        // Help and version requests arrive as exceptions, and exit() prints their text to `out`.
        // CLI::Success derives from CLI::ParseError, so this handler must stand before the next
        // one or --help would be reported as an error.
        app.exit(success, out, err);
        return 0;
    } catch (const CLI::ParseError& error) {
        // The cast gives null for an app that never went through use_program_help(); the error is
        // then printed without a usage text.
        const auto help = std::dynamic_pointer_cast<ProgramHelp>(app.get_formatter());
        err << (help ? help->usage() : std::string()) << app.get_name() << "：错误："
            << usage_error_text(error) << "\n";
        return EXIT_USAGE;
    }
}

}  // namespace clipwell
