#pragma once

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

// Shared pieces of the command lines: their validators, their help and their reading of usage errors, all in
// the program's language.
namespace clipwell {

inline constexpr int EXIT_USAGE = 2;

// --cookies-from-browser BROWSER[:PROFILE]; keeps the text form, rejects what the parser rejects.
CLI::Validator browser_cookie_validator();

// Call before any option is added: help headings and the help option in Chinese, --version (the program's
// name and version), and `usage` (one or more lines, each ending in "\n") as the usage text of both the help
// and every usage error.
void use_program_help(CLI::App& app, std::string usage);

// A usage error in the program's words: the parser's English sentences are given in Chinese; the messages of
// the program's own validators pass unchanged.
std::string usage_error_text(const CLI::ParseError& error);

// Parses the command line. Returns absent to go on, or the exit code to end with: 0 after --help or
// --version, 2 after a usage error (the usage text, then "{program}：错误：{message}", written to `err`).
std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv,
                                      std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace clipwell
