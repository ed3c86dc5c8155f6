// Pasted addresses and share texts: the single-video road and the collection roads.
#include "download_collection/listing.h"
#include "fuzz_input.h"
#include "reelnote/acquisition/source.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/foundation/text.h"
#include "reelnote/foundation/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = clipwell::fuzz::input_text(data, size);
    // Pasted text arrives as UTF-8 from the window and the command lines.
    if (!reelnote::is_valid_utf8(text)) return 0;
    try {
        const std::string address = reelnote::normalize_video_url(text);
        const reelnote::UrlParts parts = reelnote::split_url(address);
        (void)reelnote::first_query_value(parts.query, "modal_id");
        (void)download_collection::_source_url(text);
        (void)download_collection::direct_seed_video_id(text);
        (void)download_collection::parse_bilibili_series_reference(text);
    } catch (const reelnote::ReelnoteError&) {
    }
    return 0;
}
