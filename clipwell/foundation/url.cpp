/*
 * Splits web addresses into owned strings and converts form-encoded values in both directions.
 * split_url takes the scheme and authority off the front, then the fragment and query off what is
 * left, and derives the lower-case, bracket-free hostname that is_loopback_host compares against.
 * The query it returns is still percent-encoded, which first_query_value needs because it cuts out
 * pairs before decoding them. No function keeps state between calls.
 */
#include "clipwell/foundation/url.h"

#include <cctype>

#include "clipwell/foundation/text.h"

namespace clipwell {

namespace {

// The cast matters here and in the other character tests: the <cctype> functions are undefined for
// negative values, which bytes of UTF-8 text can be where char is signed.
bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// The -1 for anything but a hex digit is what form_decode tests for before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass over the raw text, so decoded output is never decoded again: "%2B" gives a plus rather
// than a blank, and "%2541" gives "%41". A "%" without two hex digits after it stays as written,
// so "100%" is unchanged. The result is raw bytes and need not be valid UTF-8.
std::string form_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

}  // namespace

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    // The views below point into this string, so it must outlive them; the parts are copied out of
    // it.
    std::string text = strip(url);
    std::string_view rest = text;

    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(rest[0])) != 0) {
        // One unsuitable character before the colon leaves the whole text unsplit here. A host
        // written without slashes does pass as a scheme: "Host:80/a" gives scheme "host" and path
        // "80/a".
        bool valid = true;
        for (std::size_t i = 0; i < colon; ++i) valid = valid && is_scheme_char(rest[i]);
        if (valid) {
            parts.scheme = ascii_lower(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        parts.netloc = std::string(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The fragment has to go before the query is looked for, since a "?" after "#" belongs to the
    // fragment: "a#b?c" gives fragment "b?c" and an empty query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    parts.path = std::string(rest);

    std::string_view host = parts.netloc;
    // The last "@" ends the user info, so an earlier one inside it does not cut the host short.
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    // Colons inside brackets belong to the address, so the port cut applies only to the other
    // branch. For "[::1]:80" the bracket closes at index 4, and 4 - 1 = 3 characters from index 1
    // give "::1".
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        host = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else if (const auto port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    parts.hostname = ascii_lower(host);
    return parts;
}

std::optional<std::string> first_query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        // Pairs are split on the raw text, so an encoded "%26" or "%3D" stays part of its name or
        // value.
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        const auto equals = pair.find('=');
        // An empty value does not end the search: "a=&a=2" yields "2" for "a".
        if (equals == std::string_view::npos || equals + 1 == pair.size()) continue;
        // "%FF" decodes to a byte that is no text; every caller treats the value as text.
        if (form_decode(pair.substr(0, equals)) == name)
            return valid_utf8(form_decode(pair.substr(equals + 1)));
    }
    return std::nullopt;
}

std::string quote_plus(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xC3 becomes "%C3".
        // A character of several bytes becomes several such groups.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '_' || c == '.' || c == '-' || c == '~') {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return encoded;
}

bool is_loopback_host(std::string_view hostname) {
    if (hostname == "localhost" || hostname == "::1") return true;
    // Four decimal parts of 0 to 255 without leading zeros, the first 127: the shorter and octal spellings
    // the resolver also accepts are refused rather than interpreted differently here and there.
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = hostname.find('.', start);
        const std::string_view part =
            hostname.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part comes from a leading, doubled or trailing dot. The limit of three
        // characters also keeps the value at 999 or less, so the sum below cannot overflow.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        // The count is checked only at the last part: "127.1" ends with two and is refused.
        if (dot == std::string_view::npos) return parts == 4;
        start = dot + 1;
    }
}

}  // namespace clipwell
