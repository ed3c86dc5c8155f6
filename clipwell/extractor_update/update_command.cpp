/*
 * Runs the extractor update for a command line: it recognises the flag, builds a request around
 * the user's own extractor directory, and turns the outcome into printed lines and an exit code.
 * While update_extractor works, the request's two callbacks write to `out`; they hold references
 * to this call's stream and clock variable, so they must not be used after it returns.
 */
#include "clipwell/extractor_update/update_command.h"

#include <chrono>
#include <string_view>

#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/extractor_update/extractor_update.h"
#include "clipwell/extractor_update/pinned_key.h"
#include "clipwell/foundation/paths.h"

namespace clipwell {

namespace {

// One progress line a second is enough on a console, and readable in a log.
constexpr auto PROGRESS_LINE_INTERVAL = std::chrono::seconds(1);

}  // namespace

bool asks_for_extractor_update(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == UPDATE_EXTRACTOR_FLAG) return true;
    }
    return false;
}

int run_extractor_update_command(std::ostream& out, std::ostream& err,
                                 const CancellationCheck& cancel_check) {
    const auto directory = own_extractor_directory();
    if (!directory) {
        err << "错误：找不到用户数据文件夹，无法保存下载组件。" << std::endl;
        return 1;
    }
    ExtractorUpdateRequest request{configured_release_host(), pinned_release_key(), *directory, cancel_check};
    request.on_stage = [&out](const std::string& line) { out << line << std::endl; };
    // The clock's epoch stands for "nothing printed yet", so the first progress report normally
    // appears at once.
    auto last_line = std::chrono::steady_clock::time_point{};
    request.progress = [&out, &last_line](const TransferProgress& progress) {
        const auto now = std::chrono::steady_clock::now();
        // Without a known total no report counts as the last, and the interval alone decides. With
        // one, the final report is printed even 0.2 s after the previous line.
        const bool done = progress.total && progress.received == *progress.total;
        if (!done && now - last_line < PROGRESS_LINE_INTERVAL) return;
        last_line = now;
        out << "下载中：" << transfer_progress_text(progress) << std::endl;
    };
    try {
        const ExtractorUpdateResult result = update_extractor(request);
        if (result.already_current) {
            out << "下载组件已是最新版本 " << result.version << "：" << path_to_utf8(result.executable)
                << std::endl;
        } else {
            out << "完成：" << path_to_utf8(result.executable) << std::endl;
        }
        return 0;
    } catch (const DownloadCancelled&) {
        err << "已取消。原来的下载组件未被改动。" << std::endl;
        // 128 + 2, the shells' convention for a program stopped by Ctrl+C.
        return 130;
    } catch (const std::exception& error) {
        err << "错误：" << error.what() << std::endl;
        return 1;
    }
}

}  // namespace clipwell
