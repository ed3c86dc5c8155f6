#include "clipwell/platform/processes.h"

namespace clipwell::platform {

namespace {

// One argument as CommandLineToArgvW reads it back: backslashes are literal except in front of a quote, where
// each pair stands for one backslash and an odd one escapes the quote.
void append_quoted(std::string& line, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(2 * backslashes + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // The closing quote follows: backslashes before it are doubled so that it stays a quote.
    line.append(2 * backslashes, '\\');
    line += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';  // every argument writes at least two characters
        append_quoted(line, argument);
    }
    return line;
}

}  // namespace clipwell::platform
