// The info record the extractor prints for a page: the site's data passed through.
#include "fuzz_input.h"
#include "reelnote/acquisition/download.h"
#include "reelnote/acquisition/download_internal.h"
#include "reelnote/acquisition/source.h"
#include "reelnote/foundation/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reelnote::Json info;
    try {
        info = reelnote::parse_json_limited(clipwell::fuzz::input_text(data, size));
    } catch (const reelnote::Json::parse_error&) {
        return 0;  // the extractor's output is read as no record at all
    } catch (const reelnote::ReelnoteError&) {
        return 0;
    }
    if (!info.is_object()) return 0;
    try {
        const auto metadata = reelnote::_safe_video_metadata(info, "https://www.douyin.com/video/1");
        (void)reelnote::metadata_json_text(metadata);
        (void)reelnote::pick_subtitle_language(info);
        (void)reelnote::detail::_has_separate_media_streams(info);
        (void)reelnote::detail::_has_independent_audio_format(info);
    } catch (const reelnote::ReelnoteError&) {
    }
    return 0;
}
