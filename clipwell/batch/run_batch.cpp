/*
 * Binds the command line's options and the article pipeline into the two row callbacks of a
 * BatchRun, then hands it to the row loop.
 */
#include "clipwell/batch/run_batch.h"
#include "clipwell/batch/batch_internal.h"

namespace clipwell {

BatchSummary run_batch(const ArticleOptions& options, const Config& config,
                       const std::filesystem::path& workbook_path, const CancellationCheck& interrupted) {
    BatchRun run;
    run.transcribe_only = options.transcribe_only;
    run.run_local = [&](const std::filesystem::path& file) {
        return run_local_pipeline(file, options, config, interrupted);
    };
    run.run_online = [&](const std::string& address) {
        // A copy for each row, so that one address never carries over into the next.
        ArticleOptions row = options;
        row.url = address;
        return run_pipeline(row, config, interrupted);
    };
    run.interrupted = interrupted;
    return _run_batch_rows(workbook_path, run);
}

}  // namespace clipwell
