/*
 * Drives the window and its message boxes mostly with key presses and checks focus, log, buttons
 * and box texts. Runs go to a GatedService, so a test can hold one at its first reports, look at
 * the window, and then release or cancel it. Boxes block the call that opens them, so whatever
 * answers a box is put on a timer before that call. Focus checks need an active window, which the
 * fixture's window_for waits for before handing the window over.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/message_boxes.h"
#include "desktop_test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// What a new user meets on the first day: keyboard answers, focus during a run, a window that fits the
// screen.
namespace clipwell::desktop {
namespace {

using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::testing::GatedService;
using clipwell::testing::wait_until;

class FirstDayTest : public ::testing::Test {
  protected:
    // Settings left by an earlier test would change the folder and the cookie choice, so they are
    // cleared, and sync() writes that out before a window reads them.
    void SetUp() override {
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
    }

    // The window keeps a reference to `gate`, so callers declare the gate first; it is then
    // destroyed after the window.
    static std::unique_ptr<MainWindow> window_for(GatedService& gate) {
        auto window = std::make_unique<MainWindow>(
            [&gate](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
                return gate(request, callbacks);
            });
        window->show();
        window->activateWindow();
        // QApplication::focusWidget() belongs to the active window. Without this wait the focus
        // comparisons could find null and the key presses would have no target.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // A folder that passes the check before a run; tests about the folder overwrite it.
        part<QLineEdit>(*window, "directoryEdit")->setText("/tmp/clipwell-out");
        return window;
    }
};

// Sends `key` to the question box as soon as it shows.
void answer_with_key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // Looks for a box after 50 ms and, if none is visible, schedules itself again. It must be
    // called before the box is opened, because the opening call then blocks and the timer fires
    // inside the box's own event loop.
    QTimer::singleShot(50, [key, modifiers] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            // A real key press goes to the widget with the focus, which is normally a button of
            // the box; the box itself is the fallback.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : box;
            QTest::keyClick(target, key, modifiers);
            // One key per call: the chain of timers ends here, so the next question needs a new
            // call.
            return;
        }
        answer_with_key(key, modifiers);
    });
}

// The letters must work both alone and with Alt, and Escape must count as a no.
TEST_F(FirstDayTest, QuestionsAreAnsweredFromTheKeyboard) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool yes;
    };
    const Case cases[] = {
        {"Y", Qt::Key_Y, Qt::NoModifier, true},         {"Alt+Y", Qt::Key_Y, Qt::AltModifier, true},
        {"N", Qt::Key_N, Qt::NoModifier, false},        {"Alt+N", Qt::Key_N, Qt::AltModifier, false},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, false},
    };
    QWidget parent;
    parent.show();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Armed first, since ask() returns only once the box is answered. A key that did nothing
        // would leave ask() waiting, because no second key follows.
        answer_with_key(each.key, each.modifiers);
        EXPECT_EQ(ask(&parent, "取消任务", "确定要取消当前任务吗？"), each.yes);
    }
}

// Opens one question and one warning; both must show text-only buttons whatever icons the
// desktop's style would add.
TEST_F(FirstDayTest, MessageBoxButtonsCarryNoStockIcons) {
    QWidget parent;
    for (const bool question : {true, false}) {
        SCOPED_TRACE(question ? "question" : "warning");
        QTimer::singleShot(50, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                // The icons are inspected before reject(), which closes the box and lets ask() or
                // warn() return.
                for (QAbstractButton* button : box->buttons())
                    EXPECT_TRUE(button->icon().isNull()) << button->text();
                box->reject();
            }
        });
        if (question) {
            ask(&parent, "t", "x");
        } else {
            warn(&parent, "t", "x");
        }
    }
}

}  // namespace
}  // namespace clipwell::desktop

namespace clipwell::desktop {
namespace {

// A run takes the focus to "取消", and gives it back afterwards; "清空" never catches it on the way.
TEST_F(FirstDayTest, TheFocusGoesToCancelWhileRunningAndBackAfterwards) {
    // The two ways to start differ in where the focus must return: Space on the button, or
    // Ctrl+Return in the address field.
    for (const bool from_button : {true, false}) {
        SCOPED_TRACE(from_button ? "started from the button" : "started from the address field");
        GatedService gate;
        const auto window = window_for(gate);
        part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://b23.tv/abc");
        // A line from before, so that the exact comparison below also shows that the new run
        // emptied the log.
        part<QPlainTextEdit>(*window, "logEdit")->appendPlainText("上一次的日志");
        QWidget* start = from_button ? static_cast<QWidget*>(part<QPushButton>(*window, "downloadButton"))
                                     : part<QTextEdit>(*window, "sourceEdit");
        // The run is started from the focused widget itself, and `start` is kept to compare with
        // at the end.
        start->setFocus(Qt::TabFocusReason);
        if (from_button) {
            QTest::keyClick(start, Qt::Key_Space);
        } else {
            QTest::keyClick(start, Qt::Key_Return, Qt::ControlModifier);
        }
        // The service sets `running` after its first reports and then waits, so the window stays
        // busy during the checks that follow.
        ASSERT_TRUE(wait_until([&] { return gate.running.load(); }));
        EXPECT_EQ(QApplication::focusWidget(), part<QPushButton>(*window, "cancelButton"));
        // The worker's log line may reach the window later than `running` is set, so the text is
        // waited for.
        EXPECT_TRUE(wait_until([&] {
            return part<QPlainTextEdit>(*window, "logEdit")->toPlainText() == "[download] 读取视频信息";
        })) << "the log was only cleared for the new run: "
            << part<QPlainTextEdit>(*window, "logEdit")->toPlainText().toStdString();

        gate.released = true;
        ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
        // The download button is disabled during a run, so the window has to hand the focus back
        // after enabling it again.
        EXPECT_EQ(QApplication::focusWidget(), start);
    }
}

// The gate is never released here, so the run can end only through the cancel check that
// GatedService repeats every 5 ms.
TEST_F(FirstDayTest, CancellingWithTheKeyboardLeavesTheLogAlone) {
    GatedService gate;
    const auto window = window_for(gate);
    part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://b23.tv/abc");
    part<QPushButton>(*window, "downloadButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(part<QPushButton>(*window, "downloadButton"), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return gate.running.load(); })) << "Enter on a focused button presses it";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // "取消"
    // The cancel button is disabled once it is pressed, and Qt takes the focus off a disabled
    // widget. This second press therefore lands on whichever widget follows, and the log must
    // still hold the cancellation at the end.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // whatever has the focus now
    ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
    EXPECT_TRUE(part<QPlainTextEdit>(*window, "logEdit")->toPlainText().contains("[cancel] 任务已取消"))
        << part<QPlainTextEdit>(*window, "logEdit")->toPlainText();
}

// By default a Qt button outside a dialog reacts to Space but not to Enter, so this behaviour has
// to come from the window. Both kinds of button and both Enter keys are tried.
TEST_F(FirstDayTest, EnterPressesTheFocusedButton) {
    GatedService gate;
    const auto window = window_for(gate);
    // Gives the clear button something to remove; an empty log would pass without a press.
    part<QPlainTextEdit>(*window, "logEdit")->appendPlainText("日志");
    part<QToolButton>(*window, "clearLogButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(part<QToolButton>(*window, "clearLogButton"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(
        wait_until([&] { return part<QPlainTextEdit>(*window, "logEdit")->toPlainText().isEmpty(); }));
    part<QPushButton>(*window, "collectionButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(part<QPushButton>(*window, "collectionButton"), Qt::Key_Return);
    EXPECT_TRUE(wait_until([&] { return part<QPushButton>(*window, "collectionButton")->isChecked(); }));
    // isVisible() is true only if the parents are visible too, which holds because window_for has
    // shown the window.
    EXPECT_TRUE(wait_until([&] { return part<QWidget>(*window, "collectionOptions")->isVisible(); }));
}

}  // namespace
}  // namespace clipwell::desktop

namespace clipwell::desktop {
namespace {

// An output folder that cannot be used is said in a box before anything starts, with the focus on its field.
TEST_F(FirstDayTest, AnUnusableFolderIsSaidAndItsFieldTakesTheFocus) {
    // The same plain file serves two cases: as the chosen folder itself and as the parent of
    // "文件/子目录", where a folder cannot be made either.
    QTemporaryDir temp;
    QFile file(temp.filePath("文件"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        QString folder;
        const char* says;
    };
    // The last: a place where the system lets nobody make a folder, found only by trying.
    for (const auto& [folder, says] :
         {Case{temp.filePath("文件"), "是一个文件"}, Case{temp.filePath("文件/子目录"), "是一个文件"},
          Case{"/proc/x/y", "这个位置不能创建文件夹"}}) {
        SCOPED_TRACE(folder.toStdString());
        GatedService gate;
        const auto window = window_for(gate);
        // Set after window_for, which has filled in a usable folder.
        part<QLineEdit>(*window, "directoryEdit")->setText(folder);
        part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://b23.tv/abc");
        // The focus starts on the button, so finding it on the folder field later shows that the
        // window moved it.
        part<QPushButton>(*window, "downloadButton")->setFocus();
        // Must exist before click(), which returns only when the box has been closed. The recorded
        // texts can then be read without waiting.
        clipwell::testing::MessageBoxAnswerer answerer(QMessageBox::Ok);
        part<QPushButton>(*window, "downloadButton")->click();
        EXPECT_FALSE(window->busy());
        // `running` is set inside the service, so false means that the service was not reached.
        EXPECT_FALSE(gate.running);
        ASSERT_EQ(answerer.titles, QStringList({"保存目录不可用"}));
        EXPECT_TRUE(answerer.texts[0].contains(QString::fromUtf8(says))) << answerer.texts[0];
        // Besides the reason, the text must tell the user to choose another folder.
        EXPECT_TRUE(answerer.texts[0].contains("选择")) << answerer.texts[0];
        // Asks for the window's own focus widget and not the application's, because the window may
        // not be active again right after the box has closed.
        EXPECT_EQ(window->focusWidget(), part<QLineEdit>(*window, "directoryEdit"))
            << "the field has the focus when the window is active";
    }
}

TEST_F(FirstDayTest, TheDoneLineOfALocalFileSpeaksOfItsTranscript) {
    QTemporaryDir temp;
    // An empty file is enough, since the substitute service does not read it.
    QFile file(temp.filePath("讲座.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    GatedService gate;
    // Opened in advance, so the service returns without pausing. open_files() starts the run by
    // itself; no button is pressed here.
    gate.released = true;
    const auto window = window_for(gate);
    part<QLineEdit>(*window, "directoryEdit")->setText(temp.path());
    window->open_files({file.fileName()});
    ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
    const QString last = part<QPlainTextEdit>(*window, "logEdit")->toPlainText().split('\n').last();
    // A local file gets its own closing line, unlike a video, whose line also speaks of video and
    // audio.
    EXPECT_EQ(last, "[done] 文字稿处理完成");
}

}  // namespace
}  // namespace clipwell::desktop

namespace clipwell::desktop {
namespace {

// After a video with a transcript, "打开文字稿" opens transcript.txt beside "打开目录"; without one it stays
// off.
TEST_F(FirstDayTest, OpenTranscriptOpensTheTranscriptOfTheFinishedVideo) {
    QTemporaryDir temp;
    QFile transcript(temp.filePath("transcript.txt"));
    ASSERT_TRUE(transcript.open(QIODevice::WriteOnly));
    transcript.write("你好");
    transcript.close();
    // The first pass returns the folder that holds transcript.txt, the second a folder below it
    // that has none.
    for (const bool with_transcript : {true, false}) {
        SCOPED_TRACE(with_transcript ? "with transcript" : "a collection folder");
        GatedService gate;
        const QString folder = with_transcript ? temp.path() : temp.filePath("合集");
        // `folder` is captured by value, so the stored function does not depend on the local
        // variable.
        gate.finish = [folder](const DownloadCallbacks&) {
            return clipwell::download_service::DownloadResult{.output_dir = folder.toStdString(),
                                                              .completed = 1};
        };
        gate.released = true;
        const auto window = window_for(gate);
        // Checked before the run as well, so that an enabled button afterwards is known to come
        // from the result.
        EXPECT_FALSE(part<QPushButton>(*window, "transcriptButton")->isEnabled());
        EXPECT_EQ(part<QPushButton>(*window, "transcriptButton")->text(), "打开文字稿");
        part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://b23.tv/abc");
        part<QPushButton>(*window, "downloadButton")->click();
        ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
        EXPECT_EQ(part<QPushButton>(*window, "transcriptButton")->isEnabled(), with_transcript);
        if (!with_transcript) continue;
        // Registered before the click, so the address is caught instead of opening a program; the
        // handler is removed at the end of this pass.
        clipwell::testing::UrlCatcher catcher;
        part<QPushButton>(*window, "transcriptButton")->click();
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(transcript.fileName()));
    }
}

}  // namespace
}  // namespace clipwell::desktop
