#pragma once

#include "clipwell/transcription/transcript.h"

// The pieces of subtitle reading and writing, for tests of single times and cues.
namespace clipwell::detail {

// Seconds of one time matched by TIMESTAMP_PATTERN ("01:02:03,456" → 3723.456).
double _timestamp_seconds(std::string_view value);

// The text of one cue: lines trimmed and joined with spaces, markup removed, then character references
// decoded.
std::string _clean_subtitle_text(const std::vector<std::string>& lines);

// Decodes HTML character references once (named as HTML5 defines them, decimal and hexadecimal).
std::string decode_html_references(std::string_view text);

// "HH:MM:SS,mmm" with milliseconds rounded half to even; hours grow past two digits when needed.
std::string _srt_timestamp(double seconds);

}  // namespace clipwell::detail

namespace clipwell {

// The subtitle*.vtt files directly in `work_dir`, preferred languages first, then by name.
std::vector<std::filesystem::path> _subtitle_files(const std::filesystem::path& work_dir);

}  // namespace clipwell
