#include "clipwell/articles/key_masking.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace clipwell {

namespace {

std::optional<unsigned> hex_value(std::string_view digits) {
    unsigned value = 0;
    for (const char digit : digits) {
        value *= 16;
        if (digit >= '0' && digit <= '9')
            value += static_cast<unsigned>(digit - '0');
        else if (digit >= 'a' && digit <= 'f')
            value += static_cast<unsigned>(digit - 'a' + 10);
        else if (digit >= 'A' && digit <= 'F')
            value += static_cast<unsigned>(digit - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// "&#47;" or "&#x2F;" at the start of `rest`: its length when it stands for `byte`, else 0.
std::size_t character_reference(std::string_view rest, unsigned char byte) {
    if (!rest.starts_with("&#")) return 0;
    const std::size_t end = rest.find(';');
    if (end == std::string_view::npos || end < 3 || end > 10) return 0;
    std::string_view number = rest.substr(2, end - 2);
    std::optional<unsigned> value;
    if (number.front() == 'x' || number.front() == 'X') {
        value = number.size() > 1 ? hex_value(number.substr(1)) : std::nullopt;
    } else if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        value = static_cast<unsigned>(std::stoul(std::string(number)));
    }
    return value == byte ? end + 1 : 0;
}

// Every length by which `byte` can be written at the start of `rest`. A key's characters are ASCII in
// practice; the \u and character-reference forms are recognised for those only, the literal and percent forms
// for any.
std::vector<std::size_t> written_forms(std::string_view rest, unsigned char byte) {
    std::vector<std::size_t> lengths;
    if (rest.empty()) return lengths;
    if (static_cast<unsigned char>(rest[0]) == byte) lengths.push_back(1);
    if (rest.size() >= 2 && rest[0] == '\\' && static_cast<unsigned char>(rest[1]) == byte)
        lengths.push_back(2);
    if (byte < 0x80 && rest.size() >= 6 && rest.starts_with("\\u") && hex_value(rest.substr(2, 4)) == byte)
        lengths.push_back(6);
    if (rest.size() >= 3 && rest[0] == '%' && hex_value(rest.substr(1, 2)) == byte) lengths.push_back(3);
    if (byte < 0x80) {
        if (const std::size_t length = character_reference(rest, byte)) lengths.push_back(length);
    }
    return lengths;
}

// The length of the longest written form of `key` starting at `at`, or 0. The positions reachable after each
// character are kept as a set, so a key with several ambiguous characters costs no backtracking.
std::size_t key_form_length(std::string_view text, std::size_t at, std::string_view key) {
    std::vector<std::size_t> reached = {at};
    for (const char character : key) {
        std::vector<std::size_t> next;
        for (const std::size_t position : reached) {
            for (const std::size_t length :
                 written_forms(text.substr(position), static_cast<unsigned char>(character))) {
                if (std::find(next.begin(), next.end(), position + length) == next.end())
                    next.push_back(position + length);
            }
        }
        if (next.empty()) return 0;
        reached = std::move(next);
    }
    return *std::max_element(reached.begin(), reached.end()) - at;
}

}  // namespace

std::string without_key(std::string_view text, std::string_view key) {
    if (key.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Every written form of the key begins with its first character or with an escape's first character.
        const char first = text[at];
        const bool may_begin = first == key.front() || first == '\\' || first == '%' || first == '&';
        if (const std::size_t length = may_begin ? key_form_length(text, at, key) : 0) {
            result += "***";
            at += length;
        } else {
            result += text[at++];
        }
    }
    return result;
}

}  // namespace clipwell
