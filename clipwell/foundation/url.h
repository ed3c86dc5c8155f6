#pragma once

#include <optional>
#include <string>
#include <string_view>

// Address parsing and query encoding as the web platforms expect them: the usual lenient split into parts,
// and HTML form encoding (blank as "+").
namespace clipwell {

struct UrlParts {
    std::string scheme;    // lower case
    std::string netloc;    // user info, host and port as written
    std::string hostname;  // lower case, without port and brackets; empty when there is none
    std::string path;
    std::string query;     // without "?"
    std::string fragment;  // without "#"
};

UrlParts split_url(std::string_view url);

// True for a host name that can only mean this machine: "localhost", a dotted IPv4 address in 127.0.0.0/8
// or "::1" (as split_url gives them: lower case, without brackets). Any other spelling counts as remote.
bool is_loopback_host(std::string_view hostname);

// The first non-empty value of `name` in a query string, percent-decoded ("+" as blank); bytes that decode
// to no UTF-8 character become U+FFFD.
std::optional<std::string> first_query_value(std::string_view query, std::string_view name);

// Form encoding of one value: letters, digits and "_.-~" stay, blank becomes "+", everything else %XX.
std::string quote_plus(std::string_view text);

}  // namespace clipwell
