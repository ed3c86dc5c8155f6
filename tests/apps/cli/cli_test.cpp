/*
 * Feeds small command lines to parse_command_line through a throwaway CLI11 app and checks both
 * outcomes: an accepted line gives no exit code and fills the bound variable, while a bad cookie
 * value or an unknown option gives 2.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/cli/cli.h"

// What the two command lines share: their reading of a cookie source and of usage errors.
namespace clipwell {
namespace {

TEST(BrowserCookieArgument, CommandLineRejectsBadValueWithUsageExitCode) {
    const auto run = [](std::vector<const char*> argv, std::string* value, std::string* err_text) {
        // A new app per call keeps one case's parse state out of the next.
        CLI::App app("test", "clipwell-test");
        app.add_option("--cookies-from-browser", *value)->check(browser_cookie_validator());
        std::ostringstream out, err;
        const auto code = parse_command_line(app, static_cast<int>(argv.size()), argv.data(), out, err);
        *err_text = err.str();
        return code;
    };
    std::string value, err;
    EXPECT_EQ(run({"prog", "--cookies-from-browser", "firefox:work"}, &value, &err), std::nullopt);
    EXPECT_EQ(value, "firefox:work");
    // The colon announces a profile, so nothing after it is an error.
    EXPECT_EQ(run({"prog", "--cookies-from-browser", "chrome:"}, &value, &err), std::optional<int>(2));
    EXPECT_NE(err.find("浏览器 Profile 路径不能为空。"), std::string::npos) << err;
    EXPECT_EQ(run({"prog", "--no-such-option"}, &value, &err), std::optional<int>(2));
}

}  // namespace
}  // namespace clipwell
