#pragma once

#include "clipwell/acquisition/source.h"

namespace clipwell {

// `url` is the normalised address, used when the record has no webpage_url. Raises ClipwellError.
VideoMetadata _safe_video_metadata(const Json& info, const std::string& url);

// A fresh common option set: noplaylist, quiet, no_warnings, and proxy / cookiesfrombrowser / cookiefile
// when given. A malformed cookie source raises parse_browser_cookie_spec's error.
ExtractorOptions _download_options(const SourceAccess& access);

// A JSON value as text: texts unchanged, whole numbers in decimal, other numbers in their shortest form
// ("95.4", "95.0"); absent, null, empty, false and zero give "".
std::string _value_as_text(const Json* value);

}  // namespace clipwell
