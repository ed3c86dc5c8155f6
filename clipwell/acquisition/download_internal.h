#pragma once

#include "clipwell/foundation/json_io.h"

// The format tests of download.cpp, for tests that pin down how an info record is read.
namespace clipwell::detail {

bool _format_has_stream(const Json& format, const char* codec_key);
bool _has_separate_media_streams(const Json& info);
bool _has_independent_audio_format(const Json& info);

}  // namespace clipwell::detail
