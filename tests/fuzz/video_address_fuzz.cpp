// Pasted addresses and share texts: the single-video road and the collection roads.
#include "clipwell/acquisition/source.h"
#include "clipwell/collection/listing.h"
#include "clipwell/collection/listing_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/text.h"
#include "clipwell/foundation/url.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = clipwell::fuzz::input_text(data, size);
    // Pasted text arrives as UTF-8 from the window and the command lines.
    if (!clipwell::is_valid_utf8(text)) return 0;
    try {
        const std::string address = clipwell::normalize_video_url(text);
        const clipwell::UrlParts parts = clipwell::split_url(address);
        (void)clipwell::first_query_value(parts.query, "modal_id");
        (void)clipwell::collection::_source_url(text);
        (void)clipwell::collection::direct_seed_video_id(text);
        (void)clipwell::collection::parse_bilibili_series_reference(text);
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
