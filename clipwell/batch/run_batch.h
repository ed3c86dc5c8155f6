#pragma once

#include <filesystem>

#include "clipwell/article_pipeline/pipeline.h"
#include "clipwell/batch/batch.h"

namespace clipwell {

// Every unfinished row of the workbook through the article pipeline, with the options of the command line
// (`url` replaced by the row's address; a row with a local file takes the local road). `interrupted` is the
// command line's Ctrl+C flag: it reaches every stage of a row, and a row it stops becomes "已中断" before
// DownloadCancelled ends the batch.
BatchSummary run_batch(const ArticleOptions& options, const Config& config,
                       const std::filesystem::path& workbook_path, const CancellationCheck& interrupted = {});

}  // namespace clipwell
