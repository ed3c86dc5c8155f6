// The window's work list file, as a killed writer, a later version or a hand edit may have left it: loaded,
// written again, and read back to the same list; a new row still gets an id.
#include <cstdlib>

#include "apps/desktop/work_list.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace clipwell::desktop;
    const auto path = clipwell::fuzz::scratch_directory() / "work-list.json";
    clipwell::write_text_file(path, clipwell::fuzz::input_text(data, size));
    WorkList list;
    try {
        list = load_work_list(path);
    } catch (const clipwell::ClipwellError&) {
        return 0;
    }
    const std::string written = work_list_json_text(list);
    const WorkList again = parse_work_list(written);
    if (!(again == list) || work_list_json_text(again) != written) std::abort();
    const int before = list.next_id;
    const int added =
        add_items(list, {WorkItem{.source = "https://v.douyin.com/new/", .output_dir = "/tmp"}});
    if (added == 1 && (list.items.back().id != before || list.next_id <= before)) std::abort();
    return 0;
}
