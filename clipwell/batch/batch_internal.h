#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "clipwell/batch/batch.h"
#include "clipwell/batch/workbook.h"
#include "clipwell/foundation/errors.h"

// The pieces of a batch run: the workbook's loading and cells, and the run of its rows with the pipeline
// the article command line puts in (or tests, with rows that fail or stop on cue).
namespace clipwell {

struct LoadedBatchWorkbook {
    Workbook workbook;
    Worksheet* sheet;  // the batch sheet, owned by `workbook`
};

// Loads the workbook and checks its batch sheet and header row; every failure is a ClipwellError that says
// what is wrong with the file, raised before anything is changed.
LoadedBatchWorkbook _load_batch_workbook(const std::filesystem::path& path);

// The trimmed text form of a cell; an empty cell gives "".
std::string _batch_cell_text(const CellValue& value);

// A path from a cell: "~" expanded, relative to the workbook's directory, absolute with links resolved.
std::filesystem::path _batch_path(std::string_view value, const std::filesystem::path& workbook_path);

// How the rows of one batch are run. The article command line fills it with the pipeline and the options of
// its command line; tests put in rows that fail or stop on cue.
struct BatchRun {
    // The rows' expected result is transcript.txt instead of article.md.
    bool transcribe_only = false;
    std::function<std::filesystem::path(const std::filesystem::path& local_file)> run_local;
    std::function<std::filesystem::path(const std::string& address)> run_online;
    // True once the user pressed Ctrl+C.
    CancellationCheck interrupted;
};

// Runs every unfinished row of the workbook at `workbook_path` (created when missing) under the lock file
// "{workbook}.lock", taken without waiting. A row's failure is recorded and the batch goes on; a console
// interrupt marks the row "已中断" and raises DownloadCancelled.
BatchSummary _run_batch_rows(const std::filesystem::path& workbook_path, const BatchRun& run);

}  // namespace clipwell
