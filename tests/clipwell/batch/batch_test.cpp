/*
 * Runs the batch row loop and the workbook load and save calls on xlsx files in a temporary
 * folder, then reads the files back to see what reached the disk. A typical test creates a
 * workbook, fills rows, hands the loop a BatchRun whose callbacks lead to FakePipeline, and
 * compares summary, recorded calls and cells. FakePipeline's call counter names the output folders
 * and tells the hook which row is under way, so the expected paths depend on rows running in
 * order. Rows and columns count from 1, with the headers in row 1.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "clipwell/batch/batch.h"
#include "clipwell/batch/batch_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/file_lock.h"
#include "test_support.h"

// The row loop with a pipeline of our own that fails or stops on cue; the real pipeline and real spreadsheet
// programs have their own tests.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::TempDir;

using Row = std::vector<std::string>;  // columns A, B, C, D, E

// The workbook must already exist, because it is loaded, edited through the sheet pointer and
// saved over itself. Entry i lands in row i + 2, below the headers. Empty strings are skipped, so
// those cells stay as they were instead of becoming empty text cells.
void fill_rows(const fs::path& workbook, const std::vector<Row>& rows) {
    LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t column = 0; column < rows[i].size(); ++column) {
            if (!rows[i][column].empty()) {
                loaded.sheet->set_text(static_cast<int>(i) + 2, static_cast<int>(column) + 1,
                                       rows[i][column]);
            }
        }
    }
    save_batch_workbook(loaded.workbook, workbook);
}

// Loads the workbook afresh on each call, so it sees what has been saved to disk and not what a
// running batch still holds in memory. That makes it usable from inside a pipeline callback.
std::string cell(const fs::path& workbook, int row, int column) {
    return _batch_cell_text(_load_batch_workbook(workbook).sheet->cell(row, column));
}

fs::path touch(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    write_text_file(path, content);
    return path;
}

// Directory iteration has no defined order, so the names are sorted to compare against fixed
// lists. Names that start with a dot come first.
std::vector<std::string> directory_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// A stand-in for the pipeline: writes article.md into a folder named after the row and records its calls.
struct FakePipeline {
    // The callbacks handed out by run() keep a pointer to this object, so it must outlive them and
    // stay at its address.
    explicit FakePipeline(fs::path root) : output_root(std::move(root)) {}

    fs::path output_root;
    // One entry for each call, added before the hook runs, so a call that then throws is counted
    // too. The size doubles as the number of the current call.
    std::vector<std::string> calls;
    // May be empty. It runs after the call is recorded and before an output is written, so a throw
    // from here leaves that call without a folder or article.md.
    std::function<void(const std::string& what)> on_call;

    // Both callbacks end in produce(), and the "local:" or "online:" prefix is what later shows
    // which of the two the loop chose for a row.
    BatchRun run(bool transcribe_only = false) {
        BatchRun run;
        run.transcribe_only = transcribe_only;
        run.run_local = [this](const fs::path& file) { return produce("local:" + path_to_utf8(file)); };
        run.run_online = [this](const std::string& address) { return produce("online:" + address); };
        return run;
    }

    // The folder is numbered by the call count, not by the workbook row: the fourth call writes
    // 4/article.md, even when it serves row 7 because rows 5 and 6 needed no call. The text of the
    // call becomes the content of the article.
    fs::path produce(const std::string& what) {
        calls.push_back(what);
        if (on_call) on_call(what);
        const fs::path dir = output_root / std::to_string(calls.size());
        return touch(dir / "article.md", what);
    }
};

// Neither the "nested" folder nor the workbook exists beforehand; the run has to create both and
// still return a summary of zeros.
TEST(BatchWorkbook, FirstRunCreatesTheFormattedWorkbookAndFindsNoRows) {
    TempDir dir;
    const fs::path workbook = dir / "nested" / "video_tasks.xlsx";
    FakePipeline pipeline{dir / "out"};
    EXPECT_EQ(_run_batch_rows(workbook, pipeline.run()), (BatchSummary{0, 0, 0, 0}));
    EXPECT_TRUE(pipeline.calls.empty());
    LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
    EXPECT_EQ(loaded.workbook.sheet_names(), std::vector<std::string>{"视频任务"});
    for (int column = 1; column <= 4; ++column) {
        EXPECT_EQ(loaded.sheet->cell(1, column).text, BATCH_HEADERS[column - 1]);
    }
    EXPECT_EQ(loaded.sheet->last_row(), 1);
    // The lock file stays (see platform/file_lock.h); nothing else is left beside the workbook.
    EXPECT_EQ(directory_names(workbook.parent_path()),
              (std::vector<std::string>{"video_tasks.xlsx", "video_tasks.xlsx.lock"}));
}

// One pass over eleven rows that differ in source, earlier status and outcome. Row 6 is skipped
// because its output exists. Row 7 is done again because its output is gone, and row 8 because a
// transcript does not count as finished in a run that wants articles.
TEST(BatchWorkbook, EveryKindOfRowEndsWithItsStatusOutputAndCount) {
    TempDir dir;
    const fs::path workbook = dir / "tasks" / "video_tasks.xlsx";
    create_batch_workbook(workbook);
    // The clip lies below the workbook's folder, so "clips/talk.mp4" in column A can be found from
    // there and not from the directory above.
    const fs::path clip = touch(dir / "tasks" / "clips" / "talk.mp4");
    const fs::path done = touch(dir / "done" / "article.md");
    const fs::path transcript = touch(dir / "older" / "transcript.txt");
    // Longer than a status cell may hold, so the cell must be cut while the error output keeps the
    // whole text.
    const std::string long_failure(600, 'x');
    fill_rows(workbook,
              {
                  {"clips/talk.mp4", "", "", "", "相对路径"},                                      // 2
                  {"clips/talk.mp4", "https://b23.tv/both", "", "", ""},                           // 3 A wins
                  {"", "看看 https://www.bilibili.com/video/BV1 分享", "失败：旧", "/stale", ""},  // 4
                  {"", "", "", "", "只有备注"},                                                 // 5 ignored
                  {"", "https://b23.tv/done", "已完成", path_to_utf8(done), ""},                // 6 skipped
                  {"", "https://b23.tv/deleted", "已完成", path_to_utf8(dir / "gone.md"), ""},  // 7
                  {"", "https://b23.tv/transcript", "已完成", path_to_utf8(transcript), ""},    // 8
                  {"", "https://b23.tv/killed", "处理中", "", ""},                              // 9
                  {"", "https://b23.tv/fails", "", "", ""},                                     // 10
                  {"missing.mp4", "", "", "", ""},                                              // 11
                  {"", "https://b23.tv/no-output", "", "", ""},                                 // 12
              });

    FakePipeline pipeline{dir / "out"};
    // Called in the middle of a row, with the current call already counted, so size() - 1 is the
    // index of this call. The list maps calls to rows: 5 and 6 are absent as ignored and skipped,
    // and 11 because its missing file fails before the pipeline is reached. An unexpected ninth
    // call would make at() throw. Column D must be empty here too, which shows that row 4 lost its
    // "/stale" path before it ran.
    pipeline.on_call = [&](const std::string& what) {
        // Before a row runs, the workbook on disk already says so.
        const int row = std::vector<int>{2, 3, 4, 7, 8, 9, 10, 12}.at(pipeline.calls.size() - 1);
        EXPECT_EQ(cell(workbook, row, 3), "处理中") << what;
        EXPECT_EQ(cell(workbook, row, 4), "") << what;
        if (what == "online:https://b23.tv/fails") throw std::runtime_error(long_failure);
    };
    BatchRun run = pipeline.run();
    // Copied out before run_online is replaced; a wrapper that called run.run_online would call
    // itself without end.
    const auto online = run.run_online;
    // For the no-output row the pipeline does write its article, but the path handed back names a
    // file that does not exist. The loop must check the returned path and not trust that the call
    // came back normally.
    run.run_online = [&](const std::string& address) {
        const fs::path result = online(address);
        return address == "https://b23.tv/no-output" ? result.parent_path() / "nothing.md" : result;
    };

    // The rows run from the workbook's directory, not from the current one.
    const fs::path previous = fs::current_path();
    // The current directory belongs to the whole process, so it is put back after the run, before
    // the temporary folder goes away. From here "clips/talk.mp4" does not exist, which would
    // expose a lookup from the wrong base.
    fs::current_path(dir.path());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    BatchSummary summary;
    // The assignment sits inside the macro so that an exception is recorded as a failure and the
    // code below still ends the capture and restores the directory.
    EXPECT_NO_THROW(summary = _run_batch_rows(workbook, run));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    fs::current_path(previous);

    // In order: nine rows attempted, six converted, three failed, one skipped. The row with just a
    // note appears in no count, so 9 + 1 is one less than the eleven rows filled in.
    EXPECT_EQ(summary, (BatchSummary{9, 6, 3, 1}));
    const std::string clip_text = path_to_utf8(fs::canonical(clip));
    // Row 3 has both a file and an address, and the second "local:" entry shows that the file was
    // used. Row 4 passes its whole cell text on, with the words around the link left in.
    EXPECT_EQ(pipeline.calls,
              (std::vector<std::string>{"local:" + clip_text, "local:" + clip_text,
                                        "online:看看 https://www.bilibili.com/video/BV1 分享",
                                        "online:https://b23.tv/deleted", "online:https://b23.tv/transcript",
                                        "online:https://b23.tv/killed", "online:https://b23.tv/fails",
                                        "online:https://b23.tv/no-output"}));
    // Takes the number of the call, not of the row. The result is canonical because the workbook
    // is expected to hold resolved paths.
    const auto output = [&](int call) {
        return path_to_utf8(fs::canonical(dir / "out" / std::to_string(call) / "article.md"));
    };
    // The prefix is three characters and 497 more make 500, the length checked below in code
    // points. The cut part is plain ASCII, so substr, which counts bytes, gives the same result.
    const std::string failure = "失败：" + long_failure.substr(0, 497);
    // The file does not exist, so weakly_canonical is needed; canonical would throw. Below, folder
    // 8 does exist and can be resolved with canonical before the missing name is added.
    const std::string missing =
        "失败：本地视频文件不存在：" + path_to_utf8(fs::weakly_canonical(dir / "tasks" / "missing.mp4"));
    const std::string no_output =
        "失败：转换未生成输出文件：" + path_to_utf8(fs::canonical(dir / "out" / "8") / "nothing.md");
    // Entry i belongs to row i + 2 and holds the expected status and output path. Failed rows end
    // with an empty path.
    const std::vector<std::pair<std::string, std::string>> expected = {{"已完成", output(1)},
                                                                       {"已完成", output(2)},
                                                                       {"已完成", output(3)},
                                                                       {"", ""},
                                                                       {"已完成", path_to_utf8(done)},
                                                                       {"已完成", output(4)},
                                                                       {"已完成", output(5)},
                                                                       {"已完成", output(6)},
                                                                       {failure, ""},
                                                                       {missing, ""},
                                                                       {no_output, ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int row = static_cast<int>(i) + 2;
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(cell(workbook, row, 3), expected[i].first);
        EXPECT_EQ(cell(workbook, row, 4), expected[i].second);
    }
    EXPECT_EQ(cell(workbook, 2, 5), "相对路径");
    EXPECT_EQ(cell(workbook, 5, 5), "只有备注");
    EXPECT_EQ(code_point_count(cell(workbook, 10, 3)), 500u);

    EXPECT_EQ(out, "[batch] 第 9 行检测到上次中断，正在恢复\n");
    // substr(9) drops the status prefix, whose three characters take three bytes each in UTF-8.
    // Row 10 is reported here with all 600 characters.
    EXPECT_EQ(err, "[batch] 第 10 行失败：" + long_failure + "\n[batch] 第 11 行失败：" + missing.substr(9) +
                       "\n[batch] 第 12 行失败：" + no_output.substr(9) + "\n");

    // The next run skips what is done and tries the failed rows again.
    pipeline.calls.clear();
    // The hook's row list fits the first run alone, and without the hook row 10 no longer throws.
    // The wrapper in run stays, so row 12 still gets a path to nothing.
    pipeline.on_call = nullptr;
    ::testing::internal::CaptureStderr();
    // Rows 10, 11 and 12 are tried again: 10 now succeeds, while 11 and 12 fail as before. The
    // seven skipped rows are the six converted in the first run and row 6.
    EXPECT_EQ(_run_batch_rows(workbook, run), (BatchSummary{3, 1, 2, 7}));
    ::testing::internal::GetCapturedStderr();
    // A transcript-only run finds no row finished in its mode.
    ::testing::internal::CaptureStderr();
    // The finished rows all point to an article.md, which does not count as finished in this mode,
    // so none is skipped.
    EXPECT_EQ(_run_batch_rows(workbook, pipeline.run(true)).skipped, 0);
    ::testing::internal::GetCapturedStderr();
}

// An interrupt may arrive as DownloadCancelled or as an ordinary error from a child process. The
// interrupted callback tells the second apart from a real failure, and in both cases the row is
// marked, the batch stops and DownloadCancelled reaches the caller.
TEST(BatchWorkbook, CtrlCMarksTheRowInterruptedAndStopsTheBatch) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    bool interrupted = false;
    const std::vector<Case> cases = {
        {"the pipeline noticed the interrupt",
         [&] {
             interrupted = true;
             throw DownloadCancelled();
         }},
        {"a child process died of the same Ctrl+C",
         [&] {
             interrupted = true;
             throw ClipwellError("yt-dlp 失败：exit status 130");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path workbook = dir / "video_tasks.xlsx";
        create_batch_workbook(workbook);
        fill_rows(
            workbook,
            {{"", "https://b23.tv/1"}, {"", "https://b23.tv/2", "", "/stale"}, {"", "https://b23.tv/3"}});
        // Both cases set this same flag through a reference, so it has to be lowered again before
        // the next batch starts.
        interrupted = false;
        FakePipeline pipeline{dir / "out"};
        pipeline.on_call = [&](const std::string& what) {
            if (what == "online:https://b23.tv/2") c.fail();
        };
        BatchRun run = pipeline.run();
        run.interrupted = [&] { return interrupted; };
        EXPECT_THROW(_run_batch_rows(workbook, run), DownloadCancelled);
        // The third row was never started: two calls were made, and its status below is still
        // empty. The second row's "/stale" path is gone although the row did not finish.
        EXPECT_EQ(pipeline.calls.size(), 2u);
        EXPECT_EQ(cell(workbook, 2, 3), "已完成");
        EXPECT_EQ(cell(workbook, 3, 3), "已中断");
        EXPECT_EQ(cell(workbook, 3, 4), "");
        EXPECT_EQ(cell(workbook, 4, 3), "");
    }
}

// The cases reuse one workbook path, and each prepare step puts a whole new file there. The two
// that are valid xlsx files also hold a task in row 2, so an empty call list means the batch
// stopped early and not that it had nothing to do.
TEST(BatchWorkbook, ABadWorkbookStopsTheBatchBeforeAnyRowAndChangesNothing) {
    TempDir dir;
    const fs::path workbook = dir / "video_tasks.xlsx";
    const std::string path = path_to_utf8(workbook);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not an xlsx file", [&] { write_text_file(workbook, "本地视频文件路径,在线视频地址\n"); },
         "批处理表格不是有效的 xlsx 文件：" + path},
        {"a header changed",
         [&] {
             create_batch_workbook(workbook);
             LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
             loaded.sheet->set_text(1, 3, "状态");
             loaded.sheet->set_text(2, 2, "https://b23.tv/1");
             save_batch_workbook(loaded.workbook, workbook);
         },
         "批处理表格表头不正确，应为：本地视频文件路径、在线视频地址、转换状态、输出文件路径"},
        {"open in LibreOffice",
         [&] {
             create_batch_workbook(workbook);
             fill_rows(workbook, {{"", "https://b23.tv/1"}});
             touch(dir / ".~lock.video_tasks.xlsx#",
                   ",user,host,15.12.2026 20:00,file:///home/user/.config;");
         },
         "批处理表格正被电子表格程序打开，请先关闭 Excel/WPS/LibreOffice（若已关闭，请删除锁文件 " +
             path_to_utf8(dir / ".~lock.video_tasks.xlsx#") + "）：" + path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Taken after the setup and before the run, so the comparison below covers what the batch
        // itself did to the file.
        const std::string before = read_text_file(workbook);
        FakePipeline pipeline{dir / "out"};
        EXPECT_EQ(error_text([&] { _run_batch_rows(workbook, pipeline.run()); }), c.message);
        EXPECT_TRUE(pipeline.calls.empty());
        EXPECT_EQ(read_text_file(workbook), before);
        // For the cases without a lock file this does nothing, since removing a missing path is no
        // error. After the last case it clears the way for the workbook created below.
        fs::remove(dir / ".~lock.video_tasks.xlsx#");
    }

    // A workbook without the batch sheet.
    create_batch_workbook(workbook);
    std::string bytes = read_text_file(workbook);
    XlsxPackage package = read_xlsx_package(bytes);
    // A reference into the package, so the replacement changes the part that is written back. The
    // length passed to replace is in bytes, twelve for the four characters of the sheet name.
    std::string& names = package.find("xl/workbook.xml")->data;
    names.replace(names.find("视频任务"), std::string("视频任务").size(), "Sheet1");
    write_text_file(workbook, write_xlsx_package(package));
    EXPECT_EQ(error_text([&] { _load_batch_workbook(workbook); }), "批处理表格缺少工作表“视频任务”：" + path);
}

TEST(BatchWorkbook, AWorkbookThatUnpacksPastTheLimitIsRefusedNamingIt) {
    TempDir dir;
    const fs::path workbook = dir / "video_tasks.xlsx";
    create_batch_workbook(workbook);
    XlsxPackage package = read_xlsx_package(read_text_file(workbook));
    // A quarter of a mebibyte of zeros on disk that unpacks past the limit.
    package.parts.push_back({"xl/media/zeros.bin", std::string(XLSX_PART_MAX_BYTES + 1, '\0')});
    // Once the file is written the package is emptied, so the huge part is not held in memory
    // while the load below unpacks the file.
    write_text_file(workbook, write_xlsx_package(package));
    package = {};
    EXPECT_EQ(error_text([&] { _load_batch_workbook(workbook); }),
              "批处理表格解压后超过 256 MiB 的上限，不是正常的任务表格：" + path_to_utf8(workbook));
}

TEST(BatchWorkbook, ASecondBatchOnTheSameWorkbookFailsAtOnce) {
    TempDir dir;
    const fs::path workbook = dir / "video_tasks.xlsx";
    // The test holds the lock itself, under the name the batch uses: the workbook's name with
    // ".lock" added. A lock held within the same process has to count as taken.
    auto lock = platform::FileLock::try_acquire(dir / "video_tasks.xlsx.lock");
    ASSERT_TRUE(lock);
    FakePipeline pipeline{dir / "out"};
    EXPECT_EQ(error_text([&] { _run_batch_rows(workbook, pipeline.run()); }),
              "另一个批处理正在运行，请勿重复启动：" + path_to_utf8(workbook));
    // The lock is taken before the workbook is created, so a refused batch leaves no file behind.
    EXPECT_FALSE(fs::exists(workbook));
    lock->release();
    EXPECT_NO_THROW(_run_batch_rows(workbook, pipeline.run()));
}

TEST(BatchWorkbook, SavingReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path workbook = dir / "video_tasks.xlsx";
    create_batch_workbook(workbook);
    // Temporary files of a killed batch go at the next run; other files stay.
    touch(dir / ".video_tasks-0123456789abcdef.tmp.xlsx");
    touch(dir / ".other-0123.tmp.xlsx");
    FakePipeline pipeline{dir / "out"};
    _run_batch_rows(workbook, pipeline.run());
    EXPECT_EQ(
        directory_names(dir.path()),
        (std::vector<std::string>{".other-0123.tmp.xlsx", "video_tasks.xlsx", "video_tasks.xlsx.lock"}));

    // A save that fails (the target is a folder) keeps nothing of itself.
    LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
    fs::create_directories(dir / "folder.xlsx" / "inside");
    EXPECT_ANY_THROW(save_batch_workbook(loaded.workbook, dir / "folder.xlsx"));
    EXPECT_EQ(directory_names(dir.path()),
              (std::vector<std::string>{".other-0123.tmp.xlsx", "folder.xlsx", "video_tasks.xlsx",
                                        "video_tasks.xlsx.lock"}));
    // Open in a spreadsheet program: the save is refused with the message the user acts on.
    touch(dir / "~$video_tasks.xlsx");
    // The name "~$" plus the workbook's name is the owner file that Excel keeps beside an open
    // workbook. Its presence alone is enough for the save to be refused.
    EXPECT_EQ(error_text([&] { save_batch_workbook(loaded.workbook, workbook); }),
              "无法保存 video_tasks.xlsx，请先关闭 Excel/WPS。");
}

// Access is denied to a user who may not write the folder or read the file, as when a spreadsheet program
// on Windows holds the workbook open. Root may do anything, so the check runs as "nobody".
TEST(BatchWorkbook, AccessDeniedGivesTheCloseTheSpreadsheetMessages) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to become another user";
    TempDir dir;
    const fs::path workbook = dir / "video_tasks.xlsx";
    create_batch_workbook(workbook);
    // The file is for its owner alone, while the folder may be listed and entered by others but
    // not written. The other user therefore reaches the workbook but can neither open it nor put a
    // new file beside it.
    fs::permissions(workbook, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Loaded while still root. The child inherits this copy in memory and so has something to save
    // although it cannot read the file.
    LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
    // Lies outside the test folder, where the child may not write. The process id keeps test runs
    // at the same time from sharing a report.
    const fs::path report = fs::temp_directory_path() / ("clipwell-access-" + std::to_string(::getpid()));
    // Identity is changed in a child because giving up root cannot be undone. The child leaves
    // through _exit, so it runs neither the remaining tests nor the destructor that belongs to the
    // parent's folder.
    const pid_t child = ::fork();
    if (child == 0) {
        std::string messages;
        // The group goes first: after setuid the process no longer has the right to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        messages += error_text([&] { _load_batch_workbook(workbook); }) + "\n";
        messages += error_text([&] { save_batch_workbook(loaded.workbook, workbook); }) + "\n";
        // The stream is a temporary, destroyed at the end of this statement, which flushes the
        // text. _exit would not flush it.
        std::ofstream(report) << messages;
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text_file(report), "无法读取批处理表格，请先关闭 Excel/WPS：" + path_to_utf8(workbook) +
                                          "\n无法保存 video_tasks.xlsx，请先关闭 Excel/WPS。\n");
    fs::remove(report);
}

TEST(BatchWorkbook, CellTextsAndPaths) {
    EXPECT_EQ(_batch_cell_text({}), "");
    // Trimming covers the ideographic space U+3000 as well as ASCII blanks and tabs, since such
    // spaces come easily with Chinese input.
    EXPECT_EQ(_batch_cell_text({CellKind::text, " \u3000a.mp4\t"}), "a.mp4");
    EXPECT_EQ(_batch_cell_text({CellKind::number, "42"}), "42");

    TempDir dir;
    const fs::path workbook = dir / "sheets" / "video_tasks.xlsx";
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    clipwell::testing::ScopedEnv env;
    // A leading "~" in a path is expanded from HOME, so it is pointed at the test folder.
    env.set("HOME", path_to_utf8(dir.path()));
    // Paths are resolved from the workbook's folder, "~" or the root, and symbolic links are
    // followed even though the named files do not exist. "link" leads to "real", so "~/link/a.mp4"
    // ends in real/a.mp4, and "link/../x.mp4" ends beside "real".
    EXPECT_EQ(_batch_path("clips/a.mp4", workbook), fs::weakly_canonical(dir / "sheets" / "clips" / "a.mp4"));
    EXPECT_EQ(_batch_path("~/link/a.mp4", workbook), fs::canonical(dir.path()) / "real" / "a.mp4");
    EXPECT_EQ(_batch_path(path_to_utf8(dir / "link" / ".." / "x.mp4"), workbook),
              fs::canonical(dir.path()) / "x.mp4");
}

}  // namespace
}  // namespace clipwell
