// Subtitle files the extractor downloaded: WebVTT or SRT text from the video site.
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"
#include "clipwell/transcription/transcript.h"
#include "clipwell/transcription/transcript_internal.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = clipwell::fuzz::input_text(data, size);
    // The reader refuses invalid UTF-8 before parsing.
    if (!clipwell::is_valid_utf8(text)) return 0;
    try {
        for (const clipwell::Segment& segment : clipwell::parse_vtt(text)) {
            (void)clipwell::detail::_srt_timestamp(segment.start);
            (void)clipwell::detail::_srt_timestamp(segment.end);
        }
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
