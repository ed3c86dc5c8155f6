// The info record the extractor prints for a page: the site's data passed through.
#include "clipwell/acquisition/download.h"
#include "clipwell/acquisition/download_internal.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/acquisition/source_internal.h"
#include "clipwell/foundation/errors.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipwell::Json info;
    try {
        info = clipwell::parse_json_limited(clipwell::fuzz::input_text(data, size));
    } catch (const clipwell::Json::parse_error&) {
        return 0;  // the extractor's output is read as no record at all
    } catch (const clipwell::ClipwellError&) {
        return 0;
    }
    if (!info.is_object()) return 0;
    try {
        const auto metadata = clipwell::_safe_video_metadata(info, "https://www.douyin.com/video/1");
        (void)clipwell::metadata_json_text(metadata);
        (void)clipwell::pick_subtitle_language(info);
        (void)clipwell::detail::_has_separate_media_streams(info);
        (void)clipwell::detail::_has_independent_audio_format(info);
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
