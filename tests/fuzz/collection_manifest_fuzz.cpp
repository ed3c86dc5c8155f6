// A stored collection.json, possibly damaged or edited by hand, merged with a fresh listing and saved again.
#include "clipwell/collection/manifest.h"
#include "clipwell/collection/manifest_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "fuzz_input.h"

// Writing the input happens outside the try block, so a failure to store it is not mistaken for a
// refused manifest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = clipwell::fuzz::scratch_directory() / "collection.json";
    clipwell::write_text_file(path, clipwell::fuzz::input_text(data, size));
    const clipwell::collection::CollectionInfo collection{"7300000000000000001", "合集", "说明", "101", 3};
    // Videos 101 and 103 share a title but differ in id and position, so the merge meets duplicate
    // titles on every input that can be read.
    const std::vector<clipwell::collection::CollectionVideo> videos = {
        {"101", "第一集", 1, "https://www.douyin.com/video/101"},
        {"102", "第二集", 2, "https://www.douyin.com/video/102"},
        {"103", "第一集", 3, "https://www.douyin.com/video/103"},
    };
    try {
        // A manifest refused with a ClipwellError skips the merge and the save.
        const auto existing = clipwell::collection::_read_manifest(path);
        auto manifest = clipwell::collection::merge_manifest(collection, "https://www.douyin.com/video/101",
                                                             videos, existing);
        (void)clipwell::collection::_selected_entries(manifest, 1, std::nullopt);
        // Saved under another name, which leaves the input file as it was read.
        clipwell::collection::save_manifest(clipwell::fuzz::scratch_directory() / "saved.json", manifest);
    } catch (const clipwell::ClipwellError&) {
    }
    return 0;
}
