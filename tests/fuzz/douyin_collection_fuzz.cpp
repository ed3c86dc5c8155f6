// Douyin's answers for a collection: the member video's details, then its pages (NUL between answers).
#include "clipwell/collection/listing.h"
#include "collection_answers.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    clipwell::fuzz::ScriptedAnswers answers(
        clipwell::fuzz::input_parts(clipwell::fuzz::input_text(data, size), 64));
    clipwell::collection::DouyinCollectionClient client(std::nullopt, std::nullopt, 1, answers.function());
    try {
        const auto info = clipwell::collection::parse_collection_info(client.video_detail("1"), "1");
        (void)clipwell::collection::list_collection_videos(client, info);
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
