/*
 * Forks a child that runs a batch over a real workbook, kills it at a chosen point, and then reads
 * the workbook back and runs the batch again in the parent. The first test stops the child inside
 * a row by means of a marker file; the second watches the folder for a temporary workbook and
 * kills as soon as one appears. Parent and child share nothing but the disk, so the marker, the
 * workbook and the temporary files are the only signals between them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "clipwell/batch/batch.h"
#include "clipwell/batch/batch_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "test_support.h"

// A batch killed outright (SIGKILL: no handler, no unwinding) between rows and in the middle of a save. The
// workbook must always open with the last state saved, the lock must not outlive the process, and no
// temporary file may survive the next run.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::TempDir;

// Only run_online is set, because the rows made by workbook_with_rows hold web addresses.
// `on_call` runs before the article is written, so a callback that blocks keeps its row
// unfinished.
BatchRun instant_rows(const fs::path& out, const std::function<void(int call)>& on_call = {}) {
    // The counter sits behind a shared pointer because the lambda captures by value and may be
    // copied with the BatchRun; all copies go on counting together.
    auto calls = std::make_shared<int>(0);
    BatchRun run;
    run.run_online = [=](const std::string&) {
        const int call = ++*calls;
        if (on_call) on_call(call);
        const fs::path article = out / std::to_string(call) / "article.md";
        fs::create_directories(article.parent_path());
        write_text_file(article, "# 文章\n");
        return article;
    };
    return run;
}

// Row 1 holds the headers, so `rows` = 3 fills rows 2 to 4. The note goes into column 5 and serves
// only to make the file bigger.
fs::path workbook_with_rows(const fs::path& dir, int rows, const std::string& note = "") {
    const fs::path workbook = dir / "video_tasks.xlsx";
    create_batch_workbook(workbook);
    LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
    for (int row = 2; row < rows + 2; ++row) {
        loaded.sheet->set_text(row, 2, "https://b23.tv/" + std::to_string(row));
        if (!note.empty()) loaded.sheet->set_text(row, 5, note);
    }
    save_batch_workbook(loaded.workbook, workbook);
    return workbook;
}

// Runs the batch in a child process; the parent kills it.
pid_t start_batch(const fs::path& workbook, const BatchRun& run) {
    // Returns while the child is still running, so each call needs a matching kill_and_reap.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            _run_batch_rows(workbook, run);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    return child;
}

void kill_and_reap(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by itself reports an exit status even though the kill call succeeds, so
    // this check proves that the batch was really interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the batch ended before it was killed";
}

std::vector<fs::path> temporaries(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (path_to_utf8(entry.path().filename()).ends_with(".tmp.xlsx")) found.push_back(entry.path());
    }
    return found;
}

// Entry i belongs to row i + 2; a row not yet started gives an empty string.
std::vector<std::string> statuses(const fs::path& workbook) {
    LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
    std::vector<std::string> found;
    for (int row = 2; row <= loaded.sheet->last_row(); ++row) {
        found.push_back(_batch_cell_text(loaded.sheet->cell(row, 3)));
    }
    return found;
}

TEST(BatchKilled, BetweenRowsTheNextRunAnnouncesAndRedoesTheRowAndASecondBatchFailsAtOnce) {
    TempDir dir;
    const fs::path workbook = workbook_with_rows(dir.path(), 3);
    const fs::path started = dir / "second-row-started";
    // The second call handles row 3. The child creates the marker and then sleeps in pause, so the
    // kill cannot come too early or too late.
    const pid_t child = start_batch(workbook, instant_rows(dir / "out", [&](int call) {
                                        if (call != 2) return;
                                        write_text_file(started, "");
                                        ::pause();
                                    }));
    while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The child still holds the lock here, so this has to come before the kill.
    EXPECT_EQ(error_text([&] { _run_batch_rows(workbook, instant_rows(dir / "second")); }),
              "另一个批处理正在运行，请勿重复启动：" + path_to_utf8(workbook));
    kill_and_reap(child);

    // The in-progress status of row 3 was saved before its work began, which is how the next run
    // can tell an interrupted row from an untouched one.
    EXPECT_EQ(statuses(workbook), (std::vector<std::string>{"已完成", "处理中", ""}));
    ::testing::internal::CaptureStdout();
    // Row 2 is skipped as finished, while rows 3 and 4 run: two completed, none failed, one
    // skipped. That it runs at all shows the lock went with the killed process.
    EXPECT_EQ(_run_batch_rows(workbook, instant_rows(dir / "again")), (BatchSummary{2, 2, 0, 1}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[batch] 第 3 行检测到上次中断，正在恢复\n");
    EXPECT_EQ(statuses(workbook), (std::vector<std::string>{"已完成", "已完成", "已完成"}));
}

TEST(BatchKilled, DuringASaveTheWorkbookKeepsTheLastSavedStateAndTheNextRunCleansUp) {
    TempDir dir;
    // Large enough that a save takes a while, so the kill can land inside one.
    const fs::path workbook = workbook_with_rows(dir.path(), 40, std::string(4000, 'n'));
    bool killed_in_save = false;
    // The workbook carries over between attempts, so finished rows add up. The loop stops at the
    // first hit, so no attempt starts with an old temporary file that would end the wait below too
    // soon.
    for (int attempt = 0; attempt < 20 && !killed_in_save; ++attempt) {
        const pid_t child = start_batch(workbook, instant_rows(dir / ("out" + std::to_string(attempt))));
        // Let a few rows pass, then kill as soon as a temporary workbook exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt % 5)));
        // The wait polls without sleeping, since a temporary file may exist only briefly; the
        // deadline keeps it from hanging if none appears.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (temporaries(dir.path()).empty() && std::chrono::steady_clock::now() < deadline) {
        }
        kill_and_reap(child);
        // Looked up again after the child is dead: if the file has gone, the save finished just
        // before the kill and another attempt is needed.
        killed_in_save = !temporaries(dir.path()).empty();

        // Whatever the moment, the workbook is whole: finished rows, at most one row in progress, the rest.
        const std::vector<std::string> found = statuses(workbook);
        ASSERT_EQ(found.size(), 40u);
        const auto running = std::count(found.begin(), found.end(), "处理中");
        EXPECT_LE(running, 1);
        // The three counts must add up to 40, so a row with any other status, such as a failed
        // one, breaks the sum.
        EXPECT_EQ(std::count(found.begin(), found.end(), "已完成") + running +
                      std::count(found.begin(), found.end(), ""),
                  40);
    }
    ASSERT_TRUE(killed_in_save) << "no kill landed inside a save";

    ::testing::internal::CaptureStdout();
    const BatchSummary summary = _run_batch_rows(workbook, instant_rows(dir / "final"));
    ::testing::internal::GetCapturedStdout();
    // How many rows were finished before the kills varies, so only the sum of completed and
    // skipped is fixed.
    EXPECT_EQ(summary.completed + summary.skipped, 40);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_TRUE(temporaries(dir.path()).empty());
    EXPECT_EQ(statuses(workbook), std::vector<std::string>(40, "已完成"));
}

}  // namespace
}  // namespace clipwell
