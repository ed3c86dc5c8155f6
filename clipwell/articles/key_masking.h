#pragma once

#include <string>
#include <string_view>

// A failing service's answer is quoted to the user (and so into the work list); the API key must not come
// back in it in any form a gateway may write it in.
namespace clipwell {

// `text` with every occurrence of `key` replaced by "***": as written, and with any of its characters written
// as a JSON escape ("\/", "\u002F"), a percent escape ("%2F", "%2f") or an HTML character reference ("&#47;",
// "&#x2F;"), mixed freely within one occurrence. An empty key leaves the text as it is.
std::string without_key(std::string_view text, std::string_view key);

}  // namespace clipwell
