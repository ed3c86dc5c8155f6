#pragma once

#include <optional>
#include <string>
#include <string_view>

// Address parsing and query encoding as the web platforms expect them: the usual lenient split into parts,
// and HTML form encoding (blank as "+").
namespace reelnote {

struct UrlParts {
    std::string scheme;    // lower case
    std::string netloc;    // user info, host and port as written
    std::string hostname;  // lower case, without port and brackets; empty when there is none
    std::string path;
    std::string query;     // without "?"
    std::string fragment;  // without "#"
};

UrlParts split_url(std::string_view url);

// The first non-empty value of `name` in a query string, percent-decoded ("+" as blank); bytes that decode
// to no UTF-8 character become U+FFFD.
std::optional<std::string> first_query_value(std::string_view query, std::string_view name);

// Form encoding of one value: letters, digits and "_.-~" stay, blank becomes "+", everything else %XX.
std::string quote_plus(std::string_view text);

}  // namespace reelnote
