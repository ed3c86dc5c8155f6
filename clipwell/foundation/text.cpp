/*
 * Works on UTF-8 text by code point, with utf8proc supplying categories, normalization and lower
 * case. decode_at is the strict decoder behind validation, conversion to UTF-32, stripping and
 * lower-casing, and append_utf8 is its counterpart for writing. Conversion, stripping and
 * normalization throw on malformed bytes, whereas valid_utf8 replaces them and to_lower keeps
 * them. The counting and stepping functions only tell lead bytes from continuation bytes and
 * validate nothing.
 */
#include "clipwell/foundation/text.h"

#include <memory>
#include <stdexcept>

#include <utf8proc.h>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/paths.h"

namespace clipwell {

namespace {

// Decodes one code point at `pos`; returns -1 on malformed input. Rejects overlong forms and surrogates.
long decode_at(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    int extra;
    char32_t cp;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and F5
        // upward lies beyond U+10FFFF.
        return -1;
    }
    for (int i = 1; i <= extra; ++i) {
        if (pos + i >= s.size()) return -1;
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return -1;
        // Each continuation byte adds six bits: E4 B8 AD starts as 4, becomes 0x138 and ends as
        // U+4E2D.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte forms need no overlong test, because their lead bytes start at C2.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return -1;
    }
    // The position moves only on success, so after -1 the caller still has the offset of the bad
    // sequence for its message or for skipping.
    pos += extra + 1;
    return static_cast<long>(cp);
}

// utf8proc allocates its results with malloc, so they must go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const long cp = decode_at(utf8, pos);
        if (cp < 0) throw std::invalid_argument("invalid UTF-8 at byte " + std::to_string(pos));
        out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

bool is_valid_utf8(std::string_view utf8) {
    return !first_invalid_utf8_byte(utf8);
}

std::optional<std::size_t> first_invalid_utf8_byte(std::string_view utf8) {
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t start = pos;
        if (decode_at(utf8, pos) < 0) return start;
    }
    return std::nullopt;
}

namespace {

// Expects a valid code point and does not check it; a surrogate would come out as bytes that
// decode_at rejects. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    char bytes[4];
    std::size_t size;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        size = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        size = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        size = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        size = 4;
    }
    out.append(bytes, size);
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (decode_at(text, pos) < 0) {
            // U+FFFD stands in for one byte, and decoding resumes at the very next one, so no
            // valid character after the damage is lost: E4 B8 41 becomes two replacement
            // characters and "A".
            out += "\xEF\xBF\xBD";
            pos = start + 1;
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

std::string to_utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    // Three bytes cover a Chinese character; text with many four-byte characters merely makes the
    // string grow.
    out.reserve(text.size() * 3);
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    // Every character has exactly one byte that is not a continuation byte, so counting those
    // counts characters.
    for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
    return count;
}

std::size_t next_code_point(std::string_view utf8, std::size_t byte) {
    // From the last character this gives the size of the text; from the end itself it gives size +
    // 1, which is why find_all tests for the end first.
    ++byte;
    while (byte < utf8.size() && (static_cast<unsigned char>(utf8[byte]) & 0xC0) == 0x80) ++byte;
    return byte;
}

std::string code_point_prefix(std::string_view utf8, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Stops at the lead byte of the first character too many: for "a中b" and a count of 2 that
        // is "b" at byte 4. The count rises on lead bytes only, so no character is cut in half.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == count) {
            return std::string(utf8.substr(0, i));
        }
    }
    return std::string(utf8);
}

bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_punctuation(char32_t c) {
    if (c >= 0x4E00 && c <= 0x9FFF)
        return false;  // CJK unified ideographs: letters, the bulk of Chinese text
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD:
        case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI:
        case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO:
            return true;
        default:
            return false;
    }
}

bool is_blank(std::string_view utf8) {
    // Empty text counts as blank; malformed text throws.
    for (char32_t c : to_u32(utf8)) {
        if (!is_whitespace(c)) return false;
    }
    return true;
}

std::string strip(std::string_view utf8) {
    // One pass that validates like to_u32 and remembers where the first and the last other character stand.
    std::size_t begin = utf8.size(), end = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t start = pos;
        const long cp = decode_at(utf8, pos);
        if (cp < 0) throw std::invalid_argument("invalid UTF-8 at byte " + std::to_string(pos));
        if (!is_whitespace(static_cast<char32_t>(cp))) {
            // No character starts at the size of the text, so that value marks "none found yet".
            if (begin == utf8.size()) begin = start;
            // decode_at has already moved past the character, so the end includes all its bytes.
            end = pos;
        }
    }
    // Text of white space alone leaves begin at the size and end at 0, which gives an empty
    // result.
    return begin < end ? std::string(utf8.substr(begin, end - begin)) : std::string();
}

namespace {

bool is_decimal_digit(char32_t c) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

}  // namespace

std::string to_ascii_digits(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (const char32_t c : to_u32(utf8)) {
        if (c < 0x80 || !is_decimal_digit(c)) {
            out += to_utf8(c);
            continue;
        }
        // Unicode encodes decimal digits only in runs of ten, zero first, sometimes several runs back to
        // back; the distance from the start of the whole block therefore gives the value.
        char32_t first = c;
        while (is_decimal_digit(first - 1)) --first;
        // U+0663 lies 3 after the start of its block at U+0660 and becomes "3". The remainder
        // handles adjoining runs: U+1D7D9 lies 11 after U+1D7CE and becomes "1".
        out += static_cast<char>('0' + (c - first) % 10);
    }
    return out;
}

// Composes characters, so "e" followed by U+0301 becomes U+00E9. The length is passed explicitly,
// so a zero byte does not end the text.
std::string nfc(std::string_view utf8) {
    utf8proc_uint8_t* out = nullptr;
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                                     static_cast<utf8proc_ssize_t>(utf8.size()), &out,
                                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0) throw std::invalid_argument(std::string("NFC: ") + utf8proc_errmsg(length));
    // Takes ownership before the copy is made, so the buffer is freed even if building the string
    // throws.
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

std::string to_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t start = pos;
        const long cp = decode_at(utf8, pos);
        if (cp < 0) {
            // Error texts from the system are not always UTF-8; keep such bytes as they are.
            pos = start + 1;
            out += utf8[start];
            continue;
        }
        // Maps one code point to one code point without looking at its neighbours.
        out += to_utf8(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    return out;
}

// Declared with the file helpers (atomic_file.h) but defined here, beside the UTF-8 check it needs, so that
// the file layer builds without the Unicode library.
std::string read_utf8_text_file(const std::filesystem::path& path) {
    std::string text = read_text_file(path);
    // The whole file is checked before any of it is returned. The message counts bytes from 1, so
    // offset 0 is reported as byte 1.
    if (const auto offset = first_invalid_utf8_byte(text)) {
        throw ClipwellError(path_to_utf8(path.filename()) + " 不是 UTF-8 文本（第 " +
                            std::to_string(*offset + 1) + " 个字节无效）：请把它另存为 UTF-8 编码后再运行。");
    }
    return text;
}

}  // namespace clipwell
