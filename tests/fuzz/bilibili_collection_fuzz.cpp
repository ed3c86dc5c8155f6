// Bilibili's answers for a series: the series information, then its archive pages (NUL between answers).
#include "collection_answers.h"
#include "download_collection/listing.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipwell::fuzz::ScriptedAnswers answers(clipwell::fuzz::input_parts(clipwell::fuzz::input_text(data, size), 64));
    download_collection::BilibiliCollectionClient client(std::nullopt, std::nullopt, 1, answers.function());
    const download_collection::BilibiliSeriesReference reference{"7", "9", ""};
    try {
        const reelnote::Json detail = client.series_info(reference.series_id);
        const auto videos = download_collection::list_bilibili_series_videos(client, reference);
        (void)download_collection::parse_bilibili_collection_info(detail, reference, videos);
    } catch (const reelnote::ReelnoteError&) {
    }
    return 0;
}
