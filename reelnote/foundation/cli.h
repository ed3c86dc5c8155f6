#pragma once

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "reelnote/foundation/browser_cookies.h"

// Shared pieces of the command lines: their validators and their reading of usage errors.
namespace reelnote {

inline constexpr int EXIT_USAGE = 2;

// --cookies-from-browser BROWSER[:PROFILE]; keeps the text form, rejects what the parser rejects.
inline CLI::Validator browser_cookie_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            try {
                value = _browser_cookie_argument(value);
                return {};
            } catch (const UsageError& error) {
                return error.what();
            }
        },
        "BROWSER[:PROFILE]");
}

// Parses the command line. Returns absent to go on, or the exit code to end with: 0 after --help, 2 after a
// usage error (`usage`, then the program's name and the message, written to `err`).
inline std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv,
                                             std::ostream& out = std::cout, std::ostream& err = std::cerr,
                                             std::string_view usage = {}) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& success) {
        app.exit(success, out, err);
        return 0;
    } catch (const CLI::ParseError& error) {
        err << usage << app.get_name() << ": error: " << error.what() << "\n";
        return EXIT_USAGE;
    }
}

}  // namespace reelnote
