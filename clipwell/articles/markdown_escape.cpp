#include "clipwell/articles/markdown_escape.h"

namespace clipwell {

namespace {

// Code spans, emphasis, links and images, raw HTML and autolinks, entities, and the tildes of fences; the
// backslash itself, so that a spoken one escapes nothing.
constexpr std::string_view INLINE_MARKS = "\\`*_[]<&~";
// Headings, block quotes, bullet lists and thematic breaks, setext underlines.
constexpr std::string_view LINE_START_MARKS = "#>-+=";
// CommonMark reads at most nine digits as an ordered list's number.
constexpr std::size_t MAX_LIST_NUMBER_DIGITS = 9;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of "123." or "123)" at `i`, or 0.
std::size_t ordered_list_marker(std::string_view text, std::size_t i) {
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end]) && end - i <= MAX_LIST_NUMBER_DIGITS) ++end;
    const std::size_t digits = end - i;
    if (digits == 0 || digits > MAX_LIST_NUMBER_DIGITS || end == text.size()) return 0;
    return text[end] == '.' || text[end] == ')' ? digits + 1 : 0;
}

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

}  // namespace

std::string escape_spoken_markdown(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    bool line_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            out += c;
            line_start = true;
            continue;
        }
        if (line_start) {
            if (c == ' ' || c == '\t') continue;
            line_start = false;
            if (LINE_START_MARKS.find(c) != std::string_view::npos) {
                out += '\\';
                out += c;
                continue;
            }
            if (const std::size_t marker = ordered_list_marker(text, i)) {
                out.append(text.substr(i, marker - 1));
                out += '\\';
                out += text[i + marker - 1];
                i += marker - 1;
                continue;
            }
        }
        if (INLINE_MARKS.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string escape_markdown_alt(std::string_view description) {
    std::string out;
    out.reserve(description.size() + 8);
    for (const char c : description) {
        if (is_ascii_punctuation(c)) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace clipwell
