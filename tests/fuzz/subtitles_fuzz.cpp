// Subtitle files the extractor downloaded: WebVTT or SRT text from the video site.
#include "fuzz_input.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/foundation/text.h"
#include "reelnote/transcription/transcript.h"
#include "reelnote/transcription/transcript_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = clipwell::fuzz::input_text(data, size);
    // The reader refuses invalid UTF-8 before parsing.
    if (!reelnote::is_valid_utf8(text)) return 0;
    try {
        for (const reelnote::Segment& segment : reelnote::parse_vtt(text)) {
            (void)reelnote::detail::_srt_timestamp(segment.start);
            (void)reelnote::detail::_srt_timestamp(segment.end);
        }
    } catch (const reelnote::ReelnoteError&) {
    }
    return 0;
}
