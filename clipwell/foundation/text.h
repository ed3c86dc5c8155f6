#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Lengths and offsets of user texts are counted in Unicode code points; these helpers keep UTF-8 at the
// boundaries and code points inside.
namespace clipwell {

// Strict UTF-8 decoding: malformed input throws std::invalid_argument (never silently altered).
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t code_point);
bool is_valid_utf8(std::string_view text);
// The offset of the first byte that starts no UTF-8 character; absent for valid text.
std::optional<std::size_t> first_invalid_utf8_byte(std::string_view text);
// The text with every malformed byte replaced by U+FFFD, for outside bytes that must become readable text
// (a token cut inside a character, a child process's output).
std::string valid_utf8(std::string_view text);

std::size_t code_point_count(std::string_view utf8);
// The first `count` code points (all of them when the text is shorter).
std::string code_point_prefix(std::string_view utf8, std::size_t count);
// The byte offset of the code point after the one that starts at `byte` (the text's size at its end).
std::size_t next_code_point(std::string_view utf8, std::size_t byte);

// The Unicode white-space set: U+0009–U+000D, U+001C–U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_whitespace(char32_t c);
// General categories Pc, Pd, Ps, Pe, Pi, Pf, Po.
bool is_punctuation(char32_t c);

bool is_blank(std::string_view utf8);  // empty or white space only
std::string strip(std::string_view utf8);

std::string nfc(std::string_view utf8);
// Every Unicode decimal digit (category Nd: "０", "٣", "𝟗" …) replaced by the ASCII digit of the same value,
// the rest unchanged; strict UTF-8 like to_u32. Patterns read "\d" as any such digit, so a match is read
// through this.
std::string to_ascii_digits(std::string_view utf8);

// Unicode simple lower-case mapping, code point by code point; bytes that are not UTF-8 pass unchanged.
std::string to_lower(std::string_view utf8);

}  // namespace clipwell
