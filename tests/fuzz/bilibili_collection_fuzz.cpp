// Bilibili's answers for a series: the series information, then its archive pages (NUL between answers).
#include "clipwell/collection/listing.h"
#include "collection_answers.h"
#include "fuzz_input.h"

// One ClipwellError, from a malformed answer or from running out of answers, ends the input
// normally; other exceptions escape to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipwell::fuzz::ScriptedAnswers answers(
        clipwell::fuzz::input_parts(clipwell::fuzz::input_text(data, size), 64));
    // The client's request function points back into answers, which must therefore outlive it.
    clipwell::collection::BilibiliCollectionClient client(std::nullopt, std::nullopt, 1, answers.function());
    const clipwell::collection::BilibiliSeriesReference reference{"7", "9", ""};
    try {
        // Takes the first answer; the listing below consumes the following ones, so this order
        // matters.
        const clipwell::Json detail = client.series_info(reference.series_id);
        const auto videos = clipwell::collection::list_bilibili_series_videos(client, reference);
        (void)clipwell::collection::parse_bilibili_collection_info(detail, reference, videos);
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
