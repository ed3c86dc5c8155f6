#pragma once

#include "clipwell/foundation/browser_cookies.h"

namespace clipwell {

// Validator of --cookies-from-browser: returns the text unchanged, or throws UsageError whose cause is the
// parser's ClipwellError.
std::string _browser_cookie_argument(const std::string& value);

}  // namespace clipwell
