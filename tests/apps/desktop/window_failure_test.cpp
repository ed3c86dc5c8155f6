/*
 * Lets the service throw a set of messages and checks how the window presents each one. failures()
 * supplies the messages and window_failing_with() turns one into a window whose runs log, report
 * progress and then throw. One test runs it on a single video, another on a list of two whose runs
 * are released one by one through a shared counter. The last test cancels a gated run instead and
 * expects no error line in the log.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "clipwell/acquisition/extractor_errors.h"
#include "clipwell/download_service/download_service.h"
#include "desktop_test_support.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// What a person meets when a run fails: the status line, the stage label, the log brought to the front at its
// last line, and in the work list a coloured state word with the reason in the row.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;

struct Failure {
    const char* name;
    std::string message;  // what the service fails with, after some progress
    // Not part of what the service throws, so it has to be added on the window's side. When it is
    // empty, the log must end with the message itself.
    QString hint;         // the "[hint]" line that follows the "[error]" line, if any

    // The message's first line: what the list row shows.
    QString reason() const { return QString::fromStdString(message.substr(0, message.find('\n'))); }
};

// The first three messages come from the program's own functions, so a change of wording there
// reaches these tests by itself. The other three are literal texts, two of them with a second line
// that the list row must leave out.
std::vector<Failure> failures() {
    const std::string refused = clipwell::extractor_failure_message(
        "读取视频信息失败：",
        "ERROR: [Douyin] 7: Unable to download webpage: <urlopen error [Errno 111] Connection refused>");
    const std::string gone = clipwell::extractor_failure_message(
        "下载视频失败：", "ERROR: unable to download video data: HTTP Error 404: Not Found");
    // No directory can be created below /proc, so a problem is certain there on Linux. value()
    // throws if none is reported, which ends the test rather than running it with an empty
    // message.
    const std::string folder = clipwell::download_service::output_root_problem("/proc/x/y").value();
    const std::string key =
        "生成文章没有完成：文章模型服务不接受这个 API Key（HTTP 401）。\n视频和文字稿都已保存。";
    const std::string plans =
        "生成文章没有完成：文章模型连续 5 "
        "次给出的整理方案都没有完整保留视频里的原话。\n视频和文字稿都已保存。";
    return {
        {"network", refused, ""},
        {"404", gone, ""},
        {"folder", folder, ""},
        {"model key", key, ""},
        {"plan failures", plans, ""},
        {"no video in the address", "无法从地址中解析抖音视频 ID。",
         "[hint] 单个视频的地址请在“单个视频”模式下载；下载合集请粘贴合集里任意一个视频的地址。"},
    };
}

class WindowFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
    }

    // A window whose every run reports some progress and then does what `failure` says; with `allowed`, run
    // number n waits until it is at least n.
    std::unique_ptr<MainWindow> window_failing_with(const std::string& failure,
                                                    std::atomic<int>* allowed = nullptr) {
        // Counts the runs of this one window. It is shared because the lambda may be copied and an
        // atomic cannot be, and because it has to outlive this function.
        auto runs = std::make_shared<std::atomic<int>>(0);
        auto window = std::make_unique<MainWindow>(
            [failure, allowed, runs](const DownloadRequest&,
                                     const DownloadCallbacks& callbacks) -> DownloadResult {
                const int run = ++*runs;
                // Enough lines to make the log longer than its page, which the scroll bar checks
                // depend on.
                for (int line = 1; line <= 200; ++line)
                    callbacks.log("[download] 第 " + std::to_string(line) + " 行");
                // Leaves a stage text standing when the failure comes, so a test can see that it
                // gets replaced.
                callbacks.current_progress(60, "整理文章结构（第 5/5 次尝试）");
                // With `allowed` at 0, run 1 waits; raising it to 1 releases run 1 while run 2
                // still waits, since 1 < 2. Without a counter there is no wait at all.
                while (allowed && *allowed < run) {
                    clipwell::_raise_if_cancelled(callbacks.cancel_check);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // Every run ends in an exception and there is no return statement, so the lambda
                // has to name its return type; deduced, it would be void.
                throw clipwell::ClipwellError(failure);
            });
        window->resize(1024, 600);
        window->show();
        part<QLineEdit>(*window, "directoryEdit")->setText(QString::fromStdString((home / "out").string()));
        return window;
    }

    TempDir home;
    ScopedEnv environment;
};

TEST_F(WindowFailureTest, AFailedRunSaysSoAndShowsTheLogAtItsErrorLine) {
    for (const Failure& failure : failures()) {
        SCOPED_TRACE(failure.name);
        const auto window = window_failing_with(failure.message);
        part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://www.bilibili.com/video/BV1xx411c7mD");
        part<QPushButton>(*window, "downloadButton")->click();
        ASSERT_TRUE(wait_until([&] { return !window->busy(); }));

        EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "处理失败");
        EXPECT_EQ(part<QLabel>(*window, "currentDetail")->text(), "没有完成，原因见运行日志")
            << "no stage claimed to be under way";
        auto* tabs = part<QTabWidget>(*window, "resultTabs");
        EXPECT_EQ(tabs->currentWidget()->objectName(), "logPage");
        auto* log = part<QPlainTextEdit>(*window, "logEdit");
        const QString error = "[error] " + QString::fromStdString(failure.message);
        // The end is compared, not just the presence of the text: nothing may be logged after the
        // error and its hint.
        EXPECT_TRUE(log->toPlainText().endsWith(failure.hint.isEmpty() ? error : error + "\n" + failure.hint))
            << log->toPlainText().right(300);
        QScrollBar* scroll = log->verticalScrollBar();
        EXPECT_GT(scroll->maximum(), 0) << "the log is longer than its page";
        EXPECT_EQ(scroll->value(), scroll->maximum());
        // And the log itself is in sight, though the form fills a 1024 × 600 window.
        QTextCursor end(log->document());
        end.movePosition(QTextCursor::End);
        // The rectangle is in coordinates of the log's viewport, so it is mapped to the outer
        // scroll area's viewport before the two are compared. A log scrolled to its end could
        // still lie below the visible part of the form.
        const QPoint line = log->cursorRect(end).center();
        auto* scroller = part<QScrollArea>(*window, "contentScroller");
        EXPECT_TRUE(scroller->viewport()->rect().contains(log->viewport()->mapTo(scroller->viewport(), line)))
            << "the error line is in sight";
    }
}

TEST_F(WindowFailureTest, AFailedListRowShowsItsReasonAndTheListItsPlace) {
    for (const Failure& failure : failures()) {
        SCOPED_TRACE(failure.name);
        fs::remove(work_list_path());  // each kind of failure on a list of its own
        // Declared before the window so that it is destroyed after it, because the running service
        // reads it through a pointer.
        std::atomic<int> allowed{0};
        const auto window = window_failing_with(failure.message, &allowed);
        ASSERT_TRUE(paste_addresses(*window, "https://v.douyin.com/a1/ https://v.douyin.com/b2/"));
        QTest::mouseClick(list_panel(*window)->start_button, Qt::LeftButton);
        auto* position = part<QLabel>(*window, "overallDetail");
        // EXPECT and not ASSERT: the test must go on to raise `allowed`, or a wrong text here
        // would leave the run waiting while the window is torn down.
        EXPECT_TRUE(wait_until([&] { return position->isVisible() && position->text() == "第 1/2 项"; }))
            << position->text();
        // Releasing one run at a time holds each position text in place until it has been seen;
        // ungated, the first item could fail before the wait looks.
        allowed = 1;
        EXPECT_TRUE(wait_until([&] { return position->text() == "第 2/2 项 · 失败 1"; })) << position->text();
        allowed = 2;
        ASSERT_TRUE(wait_until(
            [&] { return list_panel(*window)->start_button->text() == "开始" && !window->busy(); }));

        QTreeWidget* tree = list_panel(*window)->tree;
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        for (int row = 0; row < 2; ++row) {
            QTreeWidgetItem* item = tree->topLevelItem(row);
            EXPECT_EQ(item->text(WorkListPanel::STATE), "失败");
            EXPECT_EQ(item->foreground(WorkListPanel::STATE).color(), QColor(0xb9, 0x1c, 0x1c));
            // reason() cuts at the first line break, or keeps everything if there is none. For
            // "model key" the row ends at "（HTTP 401）。", while the note about the saved files is
            // left out.
            EXPECT_EQ(item->text(WorkListPanel::PROGRESS), failure.reason()) << "the reason, not a bar at 0%";
        }
        // Unlike a single run, whose failure brings the log page forward.
        EXPECT_EQ(part<QTabWidget>(*window, "resultTabs")->currentWidget(), list_panel(*window))
            << "a list run keeps the list in front";
    }
}

TEST_F(WindowFailureTest, ACancelledRunIsNoFailure) {
    // Outlives the window, whose service lambda holds it by reference.
    GatedService gate;
    auto window = std::make_unique<MainWindow>(
        [&gate](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
            return gate(request, callbacks);
        });
    window->show();
    part<QLineEdit>(*window, "directoryEdit")->setText(QString::fromStdString((home / "out").string()));
    part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://www.bilibili.com/video/BV1xx411c7mD");
    part<QPushButton>(*window, "downloadButton")->click();
    // Cancelling only makes sense once the service has been entered, so the click waits for that.
    ASSERT_TRUE(wait_until([&] { return gate.running.load(); }));
    // Created before the click, because the question about cancelling opens while the click is
    // being handled.
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    part<QPushButton>(*window, "cancelButton")->click();
    ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "已取消");
    EXPECT_EQ(part<QLabel>(*window, "currentDetail")->text(), "任务已取消，可再次开始以继续");
    EXPECT_FALSE(part<QPlainTextEdit>(*window, "logEdit")->toPlainText().contains("[error]"));
}

}  // namespace
}  // namespace clipwell::desktop
