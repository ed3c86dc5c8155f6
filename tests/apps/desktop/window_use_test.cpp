/*
 * Drives the desktop window through its visible controls and checks what comes back: pixels of
 * grabbed images, keyboard focus, message boxes, and the requests that reach the download service.
 * The fixture clears the stored settings before each test, and most tests take a window whose
 * service function records the request and hands it to a gate. A test that needs a run in progress
 * waits until the gate is running, then ends the run by cancelling or by releasing the gate; one
 * that needs just the outcome releases the gate beforehand. Objects that answer message boxes or
 * catch opened addresses are created before the action they observe.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLibraryInfo>
#include <QMimeData>
#include <QSettings>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "clipwell/download_service/source_hints.h"
#include "clipwell/foundation/paths.h"
#include "desktop_test_support.h"
#include "http_server.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// The window as a person uses it: what the controls look like, the keyboard, dialogs, hints and drops.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::testing::GatedService;
using clipwell::testing::MessageBoxAnswerer;
using clipwell::testing::wait_until;

// Goes through UTF-8, which is what fromStdString reads, so that the Chinese file names used in
// these tests survive the conversion.
QString qt_path(const fs::path& path) {
    return QString::fromStdString(clipwell::path_to_utf8(path));
}

class WindowUseTest : public ::testing::Test {
  protected:
    // Without this, settings stored by an earlier test could shape the next window. The sync
    // writes the cleared state out before any window is built.
    void SetUp() override {
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
    }

    // A shown, active window whose downloads go to `gate` and whose requests are kept in `requests`.
    std::unique_ptr<MainWindow> window_for(GatedService& gate) {
        // The function keeps references to the fixture and to `gate`, so the gate has to outlive
        // the window. The tests declare the gate first, which destroys it last.
        auto window = std::make_unique<MainWindow>(
            [this, &gate](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
                // Recorded before the gate is entered, so the entry is there once the gate is seen
                // running. Tests read the vector after such a wait or once the window is idle.
                requests.push_back(request);
                return gate(request, callbacks);
            });
        window->show();
        window->activateWindow();
        // EXPECT and not ASSERT, because a fatal assertion can return only from a void function.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // A known folder for tests that do not set their own; the drop test expects it in the
        // recorded request.
        part<QLineEdit>(*window, "directoryEdit")->setText("/tmp/clipwell-out");
        return window;
    }

    static bool wait_idle(MainWindow& window) {
        return wait_until([&] { return !window.busy(); });
    }

    std::vector<DownloadRequest> requests;
};

TEST_F(WindowUseTest, DisabledControlsLookDisabled) {
    GatedService gate;
    const auto window = window_for(gate);
    part<QPlainTextEdit>(*window, "logEdit")->setFocus();  // no focus ring on the controls compared
    for (QWidget* control : std::initializer_list<QWidget*>{
             part<QPushButton>(*window, "downloadButton"), part<QPushButton>(*window, "cancelButton"),
             part<QPushButton>(*window, "openFolderButton"), part<QPushButton>(*window, "singleButton"),
             part<QPushButton>(*window, "collectionButton"), part<QTextEdit>(*window, "sourceEdit"),
             part<QLineEdit>(*window, "directoryEdit"), part<QToolButton>(*window, "browseButton"),
             part<QToolButton>(*window, "localFileButton"), part<QComboBox>(*window, "cookieCombo")}) {
        SCOPED_TRACE(control->metaObject()->className() + (" " + control->objectName()).toStdString());
        // Enabled explicitly first: a control that starts out disabled would otherwise be grabbed
        // twice in the same state, and the comparison would fail for the wrong reason.
        control->setEnabled(true);
        const QImage enabled = control->grab().toImage();
        control->setEnabled(false);
        const QImage disabled = control->grab().toImage();
        EXPECT_NE(enabled, disabled);
    }
}

TEST_F(WindowUseTest, KeyboardFocusIsDrawnAndTabFollowsTheVisualOrder) {
    GatedService gate;
    const auto window = window_for(gate);
    // Focus is parked in the log so that the first picture of the directory field is one without a
    // focus ring.
    part<QPlainTextEdit>(*window, "logEdit")->setFocus();
    const QImage unfocused = part<QLineEdit>(*window, "directoryEdit")->grab().toImage();
    part<QLineEdit>(*window, "directoryEdit")->setFocus(Qt::TabFocusReason);
    EXPECT_NE(part<QLineEdit>(*window, "directoryEdit")->grab().toImage(), unfocused) << "a focus ring shows";

    part<QTextEdit>(*window, "sourceEdit")->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), part<QTextEdit>(*window, "sourceEdit"));
    // The article's fields are off with their option, and Tab passes them by.
    const std::vector<QWidget*> expected = {
        part<QToolButton>(*window, "localFileButton"), part<QLineEdit>(*window, "directoryEdit"),
        part<QToolButton>(*window, "browseButton"),    part<QComboBox>(*window, "cookieCombo"),
        part<QCheckBox>(*window, "articleCheck"),      part<QPushButton>(*window, "modelSettingsButton"),
        part<QPushButton>(*window, "downloadButton")};
    for (QWidget* next : expected) {
        // The key goes to whatever has the focus now, so each step starts where the previous one
        // ended. One wrong stop therefore shifts the steps after it: read the first failure, not
        // the last.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
    }
    // A text edit takes Tab as a character by default, so an empty field shows that the key moved
    // the focus and typed nothing.
    EXPECT_EQ(part<QTextEdit>(*window, "sourceEdit")->toPlainText(), "")
        << "Tab leaves the address field without typing";

    // Sent to the download button to show that the shortcut works while the focus is away from the
    // address field.
    QTest::keyClick(part<QPushButton>(*window, "downloadButton"), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), part<QTextEdit>(*window, "sourceEdit"));
    EXPECT_TRUE(part<QPushButton>(*window, "downloadButton")->toolTip().contains("Ctrl+Enter"));
    EXPECT_TRUE(part<QPushButton>(*window, "cancelButton")->toolTip().contains("Esc"));
    EXPECT_TRUE(part<QTextEdit>(*window, "sourceEdit")->toolTip().contains("Ctrl+L"));
}

TEST_F(WindowUseTest, CtrlEnterStartsAndEscAsksBeforeCancelling) {
    GatedService gate;
    const auto window = window_for(gate);
    part<QTextEdit>(*window, "sourceEdit")->setFocus();
    QTest::keyClicks(part<QTextEdit>(*window, "sourceEdit"), "https://b23.tv/abc");
    QTest::keyClick(part<QTextEdit>(*window, "sourceEdit"), Qt::Key_Return, Qt::ControlModifier);
    // The window is busy as soon as the key is handled, while the service may be entered later;
    // that is why the gate is waited for separately.
    ASSERT_TRUE(window->busy());
    ASSERT_TRUE(wait_until([&] { return gate.running.load(); }));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source, "https://b23.tv/abc");

    {
        // Answering No has to leave the run as it was. Each answerer lives in a block of its own,
        // so its lists hold just the box opened there.
        MessageBoxAnswerer answerer(QMessageBox::No);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(answerer.titles, QStringList({"取消任务"}));
        // The button texts of one box are joined with |, and & marks the letter that serves as
        // keyboard shortcut.
        EXPECT_EQ(answerer.buttons, QStringList({"是(&Y)|否(&N)"}));
    }
    EXPECT_TRUE(part<QPushButton>(*window, "cancelButton")->isEnabled());
    EXPECT_NE(part<QLabel>(*window, "statusLine")->text(), "正在取消");
    window->activateWindow();  // back from the question box
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    {
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        EXPECT_EQ(answerer.titles.size(), 1);
    }
    // Checked before waiting, because this text is replaced once the run has ended.
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "正在取消");
    // The gate is not released in this test, so the run can end only through the cancellation.
    ASSERT_TRUE(wait_idle(*window));
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "已取消");
}

TEST_F(WindowUseTest, TheSeparatorIsOneLightPixel) {
    GatedService gate;
    const auto window = window_for(gate);
    auto* separator = window->findChild<QFrame*>("separator");
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->height(), 1);
    const QImage shot = window->grab().toImage();
    // Widget positions are in logical pixels and the image is in device pixels. At a scale of 2,
    // the logical point (100, 40) is read at (200, 80).
    const qreal scale = shot.devicePixelRatio();
    const QPoint middle = separator->mapTo(window.get(), QPoint(separator->width() / 2, 0));
    // `dy` counts logical rows from the separator's own: 0 is the line, -1 the row above it and 1
    // the row below. White on both sides shows that the line is one pixel thick on screen and not
    // just in its geometry.
    const auto colour_at = [&](int dy) {
        return shot.pixelColor(int(middle.x() * scale), int((middle.y() + dy) * scale)).name();
    };
    EXPECT_EQ(colour_at(0), "#e5e7eb");
    EXPECT_EQ(colour_at(-1), "#ffffff");
    EXPECT_EQ(colour_at(1), "#ffffff");
}

TEST_F(WindowUseTest, TheCollectionOptionsSitOnTheWhiteContent) {
    GatedService gate;
    const auto window = window_for(gate);
    // The options row has to be visible to be measured, so the mode is switched before anything is
    // grabbed.
    choose_mode(*window, clipwell::download_service::DownloadMode::collection);
    QWidget& options = *part<QWidget>(*window, "collectionOptions");
    ASSERT_TRUE(options.isVisible());
    const QImage shot = window->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    // The row's right end holds only its stretch.
    const QPoint blank = options.mapTo(window.get(), QPoint(options.width() - 3, options.height() / 2));
    EXPECT_EQ(shot.pixelColor(int(blank.x() * scale), int(blank.y() * scale)).name(), "#ffffff");
}

TEST_F(WindowUseTest, TheComboBoxHasItsArrowAndNoDarkEdge) {
    GatedService gate;
    const auto window = window_for(gate);
    QComboBox& combo = *part<QComboBox>(*window, "cookieCombo");
    part<QPlainTextEdit>(*window, "logEdit")->setFocus();  // no focus ring
    // Lightness runs from 0 to 255, so a middle grey of 128 counts as dark and a pale grey of 200
    // does not.
    const auto dark = [](const QColor& colour) { return colour.lightness() < 160; };
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        combo.setEnabled(enabled);
        const QImage shot = combo.grab().toImage();
        const qreal scale = shot.devicePixelRatio();
        const QRect box(QPoint(0, 0), combo.size());
        int dark_at_edge = 0;
        for (int y = 0; y < shot.height(); ++y) {
            // Covers the last four logical columns over the full height. For a box 200 wide at a
            // scale of 1 these are columns 196 to 199.
            for (int x = int((box.width() - 4) * scale); x < shot.width(); ++x) {
                dark_at_edge += dark(shot.pixelColor(x, y));
            }
        }
        EXPECT_EQ(dark_at_edge, 0) << "the right edge is the light border only";

        // The arrow: marks around the middle of the drop-down area (its corners hold the rounded border).
        QStyleOptionComboBox option;
        // Gives the style the combo's size and state, so that it returns the arrow area for this
        // very widget.
        option.initFrom(&combo);
        const QRect drop_down =
            combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &combo);
        ASSERT_TRUE(box.contains(drop_down));
        // A 16 × 12 window around the centre. With the centre at (100, 15) it starts at (92, 9)
        // and ends at (107, 20), both included.
        const QRect arrow(drop_down.center() - QPoint(8, 6), QSize(16, 12));
        // The background is sampled two pixels to the left of that window, at the arrow's height,
        // so the count of marks depends on no fixed colour and holds for both states.
        const QColor background =
            shot.pixelColor(int((arrow.left() - 2) * scale), int(arrow.center().y() * scale));
        int marks = 0;
        int dark_marks = 0;
        // QRect's bottom and right are the last row and column inside the rectangle, hence the + 1
        // before scaling: with a bottom of 20 and a scale of 2, the loop runs through device row
        // 41.
        for (int y = int(arrow.top() * scale); y < int((arrow.bottom() + 1) * scale); ++y) {
            for (int x = int(arrow.left() * scale); x < int((arrow.right() + 1) * scale); ++x) {
                const QColor colour = shot.pixelColor(x, y);
                marks += colour != background;
                dark_marks += dark(colour);
            }
        }
        EXPECT_GE(marks, 8) << "an arrow is drawn";
        // The count of marks above proves that an arrow is there in both states; the darkness
        // tells the two states apart.
        if (enabled)
            EXPECT_GE(dark_marks, 4) << "the enabled arrow is dark";
        else
            EXPECT_EQ(dark_marks, 0) << "the disabled arrow is pale";
    }
}

TEST_F(WindowUseTest, TheClearButtonSitsInsideTheFieldBesideTheText) {
    GatedService gate;
    const auto window = window_for(gate);
    QLineEdit& edit = *part<QLineEdit>(*window, "directoryEdit");
    // 30 characters, twelve times 7, and 2 more make 116, meant to be more than the field can
    // show, so that its text has to scroll.
    edit.setText("/home/user/Downloads/Clipwell/" + QString("很长的目录名/").repeated(12) + "最后");
    auto* clear = edit.findChild<QToolButton*>();
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(clear->isVisible());
    const QRect button = clear->geometry();
    EXPECT_TRUE(edit.rect().contains(button)) << "inside the field, not over its edge";

    // The text area runs from the cursor at the start to the cursor at the end of a text too long to show.
    // The field scrolls its text to the cursor when it paints.
    edit.setCursorPosition(0);
    // repaint() paints at once, whereas update() would leave it to the event loop and the cursor
    // would be read before the text had scrolled.
    edit.repaint();
    const QRect start = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    edit.end(false);
    edit.repaint();
    const QRect end = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QRect text_area(QPoint(start.left(), start.top()), QPoint(end.right(), end.bottom()));
    // Guards the measurement itself: if the cursor hardly moved between the two ends, the area
    // would be too narrow for the checks below to mean anything.
    ASSERT_GT(text_area.width(), 100);
    EXPECT_FALSE(button.intersects(text_area)) << "the text stops before the clear button";
    // Says more than the check above, which a button to the left of the text would pass as well.
    EXPECT_LT(text_area.right(), button.left());
}

TEST_F(WindowUseTest, MessageBoxesSpeakChinese) {
    GatedService gate;
    const auto window = window_for(gate);
    {
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        // With no address typed, the click brings up a box with a single button and starts no run.
        part<QPushButton>(*window, "downloadButton")->click();  // no address
        EXPECT_EQ(answerer.buttons, QStringList({"确定"}));
    }
    part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://b23.tv/abc");
    part<QPushButton>(*window, "downloadButton")->click();
    ASSERT_TRUE(wait_until([&] { return gate.running.load(); }));
    {
        // Closing during a run asks first. Answering No keeps the window and the run, which the
        // steps below still need.
        MessageBoxAnswerer answerer(QMessageBox::No);
        window->close();
        EXPECT_EQ(answerer.buttons, QStringList({"是(&Y)|否(&N)"}));
    }
    // Lets the run finish by itself, so that the window is idle before Qt's own box is opened and
    // the window is destroyed.
    gate.released = true;
    ASSERT_TRUE(wait_idle(*window));

    // Qt's own boxes too, with its Chinese texts installed.
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // An installation without Qt's Chinese texts skips this part instead of failing it.
    if (QFile::exists(translations + "/qtbase_zh_CN.qm")) {
        MessageBoxAnswerer answerer(QMessageBox::Cancel);
        QMessageBox::information(window.get(), "标题", "文字", QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(answerer.buttons, QStringList({"确定|取消"}));
    }
}

TEST_F(WindowUseTest, BadInputIsExplainedBeforeAnythingIsAskedOrCreated) {
    // Its answers do not matter: the server is there to record requests, and the test ends by
    // checking that none came.
    clipwell::testing::HttpServer site(
        [](const clipwell::testing::HttpRequest&) { return clipwell::testing::HttpResponse::text(404, ""); });
    clipwell::testing::ScopedEnv env;
    // Makes the local server's address stand for both sites, so that its /list/ and /video/ pages
    // are judged by the same rules as real ones. Set before the window is built.
    env.set("CLIPWELL_BILIBILI_DOMAIN", "127.0.0.1").set("CLIPWELL_DOUYIN_DOMAIN", "127.0.0.1");
    clipwell::testing::TempDir temp;
    // Named but not created, so that its absence at the end proves that refused input leaves no
    // folder behind.
    const fs::path output = temp / "新目录";
    struct Case {
        const char* name;
        clipwell::download_service::DownloadMode mode;
        std::string source;
        QString title;
        const char* hint;
    };
    const std::vector<Case> cases = {
        {"no address", clipwell::download_service::DownloadMode::single, "这个视频太好看了 #推荐",
         "没有找到地址", clipwell::download_service::NO_ADDRESS_HINT},
        {"collection page in single mode", clipwell::download_service::DownloadMode::single,
         site.url("/list/12?sid=34"), "地址与模式不符",
         clipwell::download_service::COLLECTION_IN_SINGLE_MODE_HINT},
        {"video page in collection mode", clipwell::download_service::DownloadMode::collection,
         site.url("/video/BV1xx411c7mD"), "地址与模式不符",
         clipwell::download_service::VIDEO_IN_COLLECTION_MODE_HINT},
    };
    MainWindow window;  // the real service: a missed case would reach the site
    window.show();
    // One window serves all the cases, so each case sets the mode, the address and the folder
    // anew.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        choose_mode(window, each.mode);
        part<QTextEdit>(window, "sourceEdit")->setPlainText(QString::fromStdString(each.source));
        part<QLineEdit>(window, "directoryEdit")->setText(qt_path(output));
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        QTest::mouseClick(part<QPushButton>(window, "downloadButton"), Qt::LeftButton);
        EXPECT_EQ(answerer.titles, QStringList({each.title}));
        EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8(each.hint)}));
        EXPECT_FALSE(window.busy());
    }
    // Checked after the loop, so these two hold for all the cases together: no request was sent
    // and no folder was made.
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(WindowUseTest, AVanishedResultFolderIsSaidWithASelectablePath) {
    GatedService gate;
    const auto window = window_for(gate);
    clipwell::testing::TempDir temp;
    fs::create_directories(temp / "已删除");
    // Replaces the outcome of the run with a result that points to a folder which exists while the
    // run lasts.
    gate.finish = [&](const DownloadCallbacks&) {
        return DownloadResult{.output_dir = temp / "已删除", .completed = 1};
    };
    gate.released = true;
    part<QTextEdit>(*window, "sourceEdit")->setPlainText("https://b23.tv/abc");
    part<QLineEdit>(*window, "directoryEdit")->setText(qt_path(temp.path()));
    part<QPushButton>(*window, "downloadButton")->click();
    ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
    // Removed after the run has ended, so that the window holds a result folder that was real and
    // is now gone.
    fs::remove(temp / "已删除");
    clipwell::testing::UrlCatcher opened;
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    QTest::mouseClick(part<QPushButton>(*window, "openFolderButton"), Qt::LeftButton);
    EXPECT_EQ(answerer.titles, QStringList({"无法打开目录"}));
    ASSERT_EQ(answerer.texts.size(), 1);
    // Compares the end of the text, so the wording before the path may change without breaking the
    // test.
    EXPECT_TRUE(answerer.texts[0].endsWith(qt_path(temp / "已删除"))) << answerer.texts[0];
    EXPECT_EQ(answerer.selectable, std::vector<bool>({true}));
    // The message takes the place of opening the folder: nothing may be passed on to the system's
    // file manager.
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST_F(WindowUseTest, TheLogKeepsItsLastLines) {
    GatedService gate;
    const auto window = window_for(gate);
    for (int i = 1; i <= RunPanel::LOG_MAX_LINES + 10; ++i)
        part<QPlainTextEdit>(*window, "logEdit")->appendPlainText(QString("行 %1").arg(i));
    EXPECT_EQ(part<QPlainTextEdit>(*window, "logEdit")->blockCount(), 5000);
    EXPECT_EQ(part<QPlainTextEdit>(*window, "logEdit")->document()->firstBlock().text(), "行 11");
    EXPECT_EQ(part<QPlainTextEdit>(*window, "logEdit")->document()->lastBlock().text(), "行 5010");
}

TEST_F(WindowUseTest, DropsFillTheAddressOrTranscribeALocalFile) {
    GatedService gate;
    // Released in advance, so that the run started by the file drop ends without further help.
    gate.released = true;
    const auto window = window_for(gate);
    // What the window's drop handlers do with the dropped data (a synthetic drop event goes nowhere without a
    // drag in progress).
    const auto drop = [&window](QWidget* target, const QMimeData& data) {
        EXPECT_EQ(target, window.get());
        return drop_on(*window, data);
    };

    QMimeData share;
    share.setText("  7.9 复制打开抖音 https://v.douyin.com/abc/ 看看  ");
    EXPECT_TRUE(drop(window.get(), share));
    EXPECT_EQ(part<QTextEdit>(*window, "sourceEdit")->toPlainText(),
              "7.9 复制打开抖音 https://v.douyin.com/abc/ 看看");
    QMimeData words;
    words.setText("没有地址");
    // Text without an address is refused, and the refusal must not touch what the field already
    // holds.
    EXPECT_FALSE(drop(window.get(), words));
    EXPECT_EQ(part<QTextEdit>(*window, "sourceEdit")->toPlainText(),
              "7.9 复制打开抖音 https://v.douyin.com/abc/ 看看");

    clipwell::testing::TempDir temp;
    const fs::path clip = temp / "讲座.mp4";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is dropped.
    std::ofstream(clip) << "clip";
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(qt_path(clip))});
    // A dropped file starts a run at once, with no click on the download button; the single
    // recorded request shows that the two text drops started none.
    EXPECT_TRUE(drop(window.get(), file));
    ASSERT_TRUE(wait_idle(*window));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, clipwell::download_service::DownloadMode::local);
    EXPECT_EQ(requests[0].source, clipwell::path_to_utf8(clip));
    // The folder comes from window_for, which shows that a dropped file uses the window's current
    // directory and not the file's own.
    EXPECT_EQ(requests[0].output_dir, fs::path("/tmp/clipwell-out"));
    EXPECT_TRUE(requests[0].transcribe);
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "处理完成");
    EXPECT_EQ(part<QTextEdit>(*window, "sourceEdit")->toPlainText(),
              "7.9 复制打开抖音 https://v.douyin.com/abc/ 看看")
        << "the address field keeps what was there";
}

}  // namespace
}  // namespace clipwell::desktop
