#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "clipwell/batch/workbook.h"
#include "clipwell/foundation/errors.h"

// The batch workbook: one video per row (a local file in column A or an address in column B), each unfinished
// row run through the article pipeline, its status and output written back into columns C and D after every
// change, so that a stopped batch resumes at the first unfinished row. The workbook is the user's own file:
// only those two columns of the data rows change, everything else is written back as it was.
namespace clipwell {

inline constexpr std::string_view BATCH_SHEET_NAME = "视频任务";
inline constexpr std::array<std::string_view, 4> BATCH_HEADERS = {"本地视频文件路径", "在线视频地址",
                                                                  "转换状态", "输出文件路径"};
inline constexpr std::array<double, 4> BATCH_COLUMN_WIDTHS = {42, 52, 28, 58};

inline constexpr std::string_view BATCH_STATUS_RUNNING = "处理中";
inline constexpr std::string_view BATCH_STATUS_DONE = "已完成";
inline constexpr std::string_view BATCH_STATUS_INTERRUPTED = "已中断";
inline constexpr std::string_view BATCH_STATUS_FAILED_PREFIX = "失败：";

struct BatchSummary {
    int processed = 0;
    int completed = 0;
    int failed = 0;
    int skipped = 0;

    bool operator==(const BatchSummary&) const = default;
};

// A new workbook with the one formatted sheet (bold headers, column widths, frozen first row, filter on the
// headers), saved to `path`.
std::filesystem::path create_batch_workbook(const std::filesystem::path& path);

// Writes the workbook to a temporary file beside `path` and moves it over `path` in one step, so the file on
// disk is always a whole workbook. Access denied (the file is open in a spreadsheet program) raises
// "无法保存 {file name}，请先关闭 Excel/WPS。"; the temporary file never outlives the call.
void save_batch_workbook(const Workbook& workbook, const std::filesystem::path& path);

}  // namespace clipwell
