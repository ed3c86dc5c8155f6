/*
 * Drives the main window through its named parts and checks its texts, enabled states, stored
 * settings and the request it hands to the service. A GatedService or a small lambda replaces the
 * real download, so a run pauses, succeeds or throws as the test decides. Windows read the
 * settings when they are built and write them when a run starts or a close is attempted, so the
 * fixture clears them before each test. The worker's reports and its end reach the window through
 * the event loop, which is why tests wait before they look. Boxes and dialogs block the call that
 * opens them, so a timer that answers them is started first.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "clipwell/foundation/browser_cookies.h"
#include "desktop_test_support.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

namespace clipwell::desktop {
namespace {

using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::testing::GatedService;
using clipwell::testing::MessageBoxAnswerer;
using clipwell::testing::wait_until;

// Empty parts are skipped, so an empty log gives an empty list and not one empty line. Callers
// that use last() rely on at least one line being there.
QStringList log_lines(const MainWindow& window) {
    return part<QPlainTextEdit>(window, "logEdit")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

class MainWindowTest : public ::testing::Test {
  protected:
    // The store outlives a test, and a remembered folder, browser or window size would change what
    // the next window shows.
    void SetUp() override {
        stored.clear();
        stored.sync();
    }

    // A window whose downloads go to `gate`; the caller keeps `gate` alive longer than the window.
    static std::unique_ptr<MainWindow> window_for(GatedService& gate) {
        auto window = std::make_unique<MainWindow>(
            [&gate](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
                return gate(request, callbacks);
            });
        // Shown here because the isVisible() checks on parts are true only inside a visible
        // window.
        window->show();
        return window;
    }

    // Overwrites both address and folder, so tests that need other values fill the form and click
    // by themselves. It does not wait for the run; follow it with wait_started() or wait_idle().
    static void start(MainWindow& window, const QString& source = "https://b23.tv/abc") {
        part<QTextEdit>(window, "sourceEdit")->setPlainText(source);
        part<QLineEdit>(window, "directoryEdit")->setText("/tmp/clipwell-out");
        part<QPushButton>(window, "downloadButton")->click();
    }

    // Until the first reports of the running download have reached the window.
    static bool wait_started(MainWindow& window) {
        // This is the label that GatedService sends with its first progress report; the two texts
        // must be changed together.
        return wait_until([&] { return part<QLabel>(window, "currentDetail")->text() == "测试：视频 40%"; });
    }

    // Returns at once when nothing is running, so it says something about a run only after that
    // run was started.
    static bool wait_idle(MainWindow& window) {
        return wait_until([&] { return !window.busy(); });
    }

    // Opened with the names that the window uses too, so tests can prepare what a window restores
    // and read what it has saved.
    QSettings stored{SETTINGS_ORGANIZATION, SETTINGS_APPLICATION};
};

TEST_F(MainWindowTest, FirstStartShowsDefaultsInSingleMode) {
    clipwell::testing::TempDir home;  // a user without any browser's cookies
    // Set before the window is built, because the preselected browser depends on the cookie files
    // found for this user.
    clipwell::testing::ScopedEnv env;
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
    GatedService gate;
    const auto window = window_for(gate);

    // Asked for after HOME has changed, so the expected folder and the window's default start from
    // the same home.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    EXPECT_EQ(part<QLineEdit>(*window, "directoryEdit")->text(),
              QDir::toNativeSeparators(QDir(downloads).filePath("Clipwell")));
    EXPECT_EQ(part<QComboBox>(*window, "cookieCombo")->currentText(), "不使用");
    EXPECT_TRUE(part<QPushButton>(*window, "singleButton")->isChecked());
    EXPECT_FALSE(part<QPushButton>(*window, "collectionButton")->isChecked());
    // All of these belong to collection mode, so they stay hidden in single mode.
    for (QWidget* hidden : {static_cast<QWidget*>(part<QWidget>(*window, "collectionOptions")),
                            static_cast<QWidget*>(part<QLabel>(*window, "overallLabel")),
                            static_cast<QWidget*>(part<QProgressBar>(*window, "overallProgress")),
                            static_cast<QWidget*>(part<QLabel>(*window, "overallDetail"))}) {
        EXPECT_FALSE(hidden->isVisible());
    }
    EXPECT_EQ(part<QLabel>(*window, "currentLabel")->text(), "下载进度");
    EXPECT_EQ(part<QTextEdit>(*window, "sourceEdit")->placeholderText(),
              "粘贴抖音或 Bilibili 视频 URL、短链接或完整分享文案");
    EXPECT_EQ(window->windowTitle(), "Clipwell_v1.0.2");
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "就绪");
    EXPECT_EQ(part<QLabel>(*window, "currentDetail")->text(), "等待下载");
    EXPECT_TRUE(part<QPushButton>(*window, "downloadButton")->isEnabled());
    EXPECT_FALSE(part<QPushButton>(*window, "cancelButton")->isEnabled());
    EXPECT_FALSE(part<QPushButton>(*window, "openFolderButton")->isEnabled());
    // 820×720 with a 700×480 minimum where the screen has room (the content scrolls); the test screen is
    // smaller.
    const QSize room =
        window->screen()->availableGeometry().size() - (window->frameGeometry().size() - window->size());
    EXPECT_EQ(window->minimumSize(), QSize(700, 480).boundedTo(room));
    EXPECT_EQ(window->size(), QSize(820, 720).boundedTo(room));
    EXPECT_EQ(part<ClearStepSpinBox>(*window, "startSpin")->value(), 1);
    // The limit shows a word instead of a number here; the request test sets it to 0 and gets a
    // request without a limit.
    EXPECT_EQ(part<ClearStepSpinBox>(*window, "limitSpin")->text(), "全部");
    QStringList items;
    for (int i = 0; i < part<QComboBox>(*window, "cookieCombo")->count(); ++i)
        items << part<QComboBox>(*window, "cookieCombo")->itemText(i);
    // The order counts as well: the first start picks the first entry in it that has cookies.
    EXPECT_EQ(items, QStringList({"不使用", "Chrome", "Edge", "Firefox", "Brave"}));
    EXPECT_TRUE(stored.allKeys().isEmpty()) << "nothing is written by merely opening the window";
}

// The first start chooses the first browser of the list this user has cookies of; a stored choice wins.
TEST_F(MainWindowTest, FirstStartChoosesABrowserWhoseCookiesExist) {
    clipwell::testing::TempDir home;
    clipwell::testing::ScopedEnv env;
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
    // One character is enough, as the choice rests on the file being there and not on its content.
    const auto put = [](const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    };
    // Two browsers have files and Chrome has none. Edge stands before Firefox in the list, so Edge
    // is expected although Firefox's file is made first.
    put(home / ".mozilla/firefox/x.default-release/cookies.sqlite");
    put(home / "config/microsoft-edge/Default/Network/Cookies");
    GatedService gate;
    // The window is a temporary that lives until the end of the whole expression, long enough for
    // the text of its part to be read.
    EXPECT_EQ(part<QComboBox>(*window_for(gate), "cookieCombo")->currentText(), "Edge");

    // A stored key counts as a choice made by the user, and the search for cookie files must not
    // override it although both files are still there.
    stored.setValue("cookie_source", "");
    stored.sync();
    EXPECT_EQ(part<QComboBox>(*window_for(gate), "cookieCombo")->currentText(), "不使用")
        << "a stored choice is kept";
}

// A browser whose cookies cannot be read: a box names it and the reason, and runs the task again without
// cookies.
TEST_F(MainWindowTest, UnreadableCookiesOfferARunWithoutCookies) {
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "close");
        // Filled by the service during a run and read once the window is idle. Declared before the
        // window, so it outlives it.
        std::vector<DownloadRequest> requests;
        auto window = std::make_unique<MainWindow>(
            [&requests](const DownloadRequest& request, const DownloadCallbacks&) -> DownloadResult {
                requests.push_back(request);
                // Fails for as long as a browser is named, so a second run can succeed only if the
                // window really drops the cookies.
                if (request.cookies_from_browser) {
                    throw clipwell::BrowserCookieUnreadable(*request.cookies_from_browser, "没有找到");
                }
                return DownloadResult{.output_dir = "/tmp/结果", .completed = 1};
            });
        window->show();
        // Chosen by its stored identifier, the same one the exception then carries, while the box
        // is expected to show the name "Chrome".
        part<QComboBox>(*window, "cookieCombo")
            ->setCurrentIndex(part<QComboBox>(*window, "cookieCombo")->findData("chrome"));
        QStringList seen;
        QTimer clicker;
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                // Title and text go in first and the button texts after them, so seen[0] and
                // seen[1] belong to the first box. A tick that finds a box still open adds its
                // texts again, which is why the size is checked with "at least".
                seen << box->windowTitle() << box->text();
                for (QAbstractButton* button : box->buttons()) {
                    seen << button->text();
                    // Presses the button that this pass is about; both texts are recorded in
                    // either case.
                    if (button->text() == (retry ? "不使用 Cookie 重试" : "关闭")) button->click();
                }
            }
        });
        clicker.start(20);
        start(*window);
        const QString final_status = retry ? "处理完成" : "无法读取 Cookie";
        // An idle window is not enough, since it can also be idle between the failed run and the
        // retry. The final status tells the two apart.
        ASSERT_TRUE(wait_until([&] {
            return !seen.isEmpty() && !window->busy() &&
                   part<QLabel>(*window, "statusLine")->text() == final_status;
        })) << part<QLabel>(*window, "statusLine")->text();
        QTest::qWait(100);  // time for a retry that should not come
        // If an unwanted retry did start, it is allowed to end, so that `requests` is no longer
        // being written when it is counted.
        ASSERT_TRUE(wait_idle(*window));
        ASSERT_GE(seen.size(), 4);
        EXPECT_EQ(seen[0], "无法读取浏览器 Cookie");
        EXPECT_TRUE(seen[1].startsWith("无法读取 Chrome 的 Cookie：没有找到")) << seen[1];
        EXPECT_TRUE(seen.contains("不使用 Cookie 重试"));
        // The retry pass expects the failed request and its repetition, the other pass the failed
        // one alone.
        ASSERT_EQ(requests.size(), retry ? 2u : 1u);
        if (retry) {
            EXPECT_EQ(requests[1].cookies_from_browser, std::nullopt);
            EXPECT_EQ(requests[1].source, requests[0].source);
            // The retry changes the choice in the form too, so the next run does not meet the same
            // failure; closing the box leaves the choice at Chrome.
            EXPECT_EQ(part<QComboBox>(*window, "cookieCombo")->currentText(), "不使用");
            EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "处理完成");
        } else {
            EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "无法读取 Cookie");
            EXPECT_EQ(part<QComboBox>(*window, "cookieCombo")->currentText(), "Chrome");
        }
    }
}

TEST_F(MainWindowTest, StoredSettingsAreRestoredAsStored) {
    struct Case {
        QString output_dir;
        QString cookie_source;
        QString expected_cookie_label;
    };
    // The folder comes back exactly as stored, even a path in the style of another system. "opera"
    // is not in the list, so that choice falls back to "不使用".
    for (const Case& each : {Case{"", "", "不使用"}, Case{"/data/视频", "firefox", "Firefox"},
                             Case{"D:\\下载", "opera", "不使用"}}) {
        stored.setValue("output_dir", each.output_dir);
        stored.setValue("cookie_source", each.cookie_source);
        stored.sync();
        // Building the window is enough to restore the settings; it is neither shown nor used for
        // a run.
        MainWindow window;
        EXPECT_EQ(part<QLineEdit>(window, "directoryEdit")->text(), each.output_dir);
        EXPECT_EQ(part<QComboBox>(window, "cookieCombo")->currentText(), each.expected_cookie_label)
            << each.cookie_source;
    }
}

// The inner block destroys the first window before the second one is built, so the values can pass
// between them only through the settings.
TEST_F(MainWindowTest, ClosingIdleSavesSettingsThatTheNextWindowRestores) {
    {
        MainWindow window;
        window.show();
        // The spaces must be gone in the store: "  /srv/片库  " is saved as "/srv/片库".
        part<QLineEdit>(window, "directoryEdit")->setText("  /srv/片库  ");
        part<QComboBox>(window, "cookieCombo")->setCurrentIndex(0);
        window.resize(760, 560);  // within the small test screen
        // With no run in progress, close() is accepted at once and asks nothing.
        EXPECT_TRUE(window.close());
        EXPECT_FALSE(window.isVisible());
    }
    EXPECT_EQ(stored.value("output_dir").toString(), "/srv/片库");
    EXPECT_EQ(stored.value("cookie_source").toString(), "");
    EXPECT_TRUE(stored.contains("geometry"));

    MainWindow again;
    EXPECT_EQ(part<QLineEdit>(again, "directoryEdit")->text(), "/srv/片库");
    EXPECT_EQ(part<QComboBox>(again, "cookieCombo")->currentText(), "不使用");
    // The size comes from the stored geometry; without it the window would open at its default
    // size.
    EXPECT_EQ(again.size(), QSize(760, 560));
}

TEST_F(MainWindowTest, ModeButtonsShowAndHideTheCollectionControls) {
    GatedService gate;
    const auto window = window_for(gate);

    // A real mouse click, so the button's own handling is tested and not just the function that
    // sets the mode.
    QTest::mouseClick(part<QPushButton>(*window, "collectionButton"), Qt::LeftButton);
    EXPECT_EQ(chosen_mode(*window), clipwell::download_service::DownloadMode::collection);
    EXPECT_TRUE(part<QWidget>(*window, "collectionOptions")->isVisible());
    EXPECT_TRUE(part<QLabel>(*window, "overallLabel")->isVisible());
    EXPECT_TRUE(part<QProgressBar>(*window, "overallProgress")->isVisible());
    EXPECT_TRUE(part<QLabel>(*window, "overallDetail")->isVisible());
    QStringList labels;
    // The labels come in the order in which they were added, with the two number fields between
    // them. With 3 and 5 entered, the row reads "从第 3 集开始，最多 5 个".
    for (const QLabel* label : part<QWidget>(*window, "collectionOptions")->findChildren<QLabel*>())
        labels << label->text();
    EXPECT_EQ(labels, QStringList({"从第", "集开始，最多", "个"}));
    EXPECT_EQ(part<QLabel>(*window, "currentLabel")->text(), "当前下载");
    EXPECT_EQ(part<QTextEdit>(*window, "sourceEdit")->placeholderText(), "粘贴抖音或 Bilibili 合集页面 URL");

    // Going back must undo each change made for the collection, including the name of the progress
    // label.
    QTest::mouseClick(part<QPushButton>(*window, "singleButton"), Qt::LeftButton);
    EXPECT_EQ(chosen_mode(*window), clipwell::download_service::DownloadMode::single);
    EXPECT_TRUE(part<QPushButton>(*window, "singleButton")->isChecked());
    EXPECT_FALSE(part<QPushButton>(*window, "collectionButton")->isChecked());
    EXPECT_FALSE(part<QWidget>(*window, "collectionOptions")->isVisible());
    EXPECT_FALSE(part<QProgressBar>(*window, "overallProgress")->isVisible());
    EXPECT_EQ(part<QLabel>(*window, "currentLabel")->text(), "下载进度");
}

TEST_F(MainWindowTest, RequestCarriesTheFormWithTranscriptionOn) {
    GatedService gate;
    // Released in advance, so both runs below pass through the service without a pause.
    gate.released = true;
    const auto shown = window_for(gate);
    MainWindow& window = *shown;
    // Starts a run and returns a copy of the request it received. The copy is made after
    // wait_idle(), when the worker no longer writes to it. If a run did not start, the request of
    // the previous one would come back, which is why the second call uses changed values.
    const auto asked = [&] {
        part<QPushButton>(window, "downloadButton")->click();
        EXPECT_TRUE(wait_idle(window));
        return gate.request;
    };
    choose_mode(window, clipwell::download_service::DownloadMode::collection);
    // Line breaks and spaces around the address, and spaces around the folder, must not reach the
    // request.
    part<QTextEdit>(window, "sourceEdit")->setPlainText("\n  https://space.bilibili.com/1/lists/2  \n");
    part<QLineEdit>(window, "directoryEdit")->setText("  /tmp/合集  ");
    part<QComboBox>(window, "cookieCombo")->setCurrentText("Edge");
    part<ClearStepSpinBox>(window, "startSpin")->setValue(3);
    part<ClearStepSpinBox>(window, "limitSpin")->setValue(5);

    std::optional<DownloadRequest> request = asked();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mode, clipwell::download_service::DownloadMode::collection);
    EXPECT_EQ(request->source, "https://space.bilibili.com/1/lists/2");
    EXPECT_EQ(request->output_dir, std::filesystem::path("/tmp/合集"));
    EXPECT_EQ(request->cookies_from_browser, "edge");
    EXPECT_EQ(request->start, 3);
    EXPECT_EQ(request->limit, 5);
    // This test enters nothing for these three, so they are the values that the window sends on
    // its own.
    EXPECT_EQ(request->retries, 3);
    EXPECT_EQ(request->delay, 1.0);
    EXPECT_TRUE(request->transcribe);

    // 0 stands for no limit and must arrive as an empty optional, not as the number 0; the same
    // holds for a run without a browser.
    part<ClearStepSpinBox>(window, "limitSpin")->setValue(0);
    part<QComboBox>(window, "cookieCombo")->setCurrentText("不使用");
    request = asked();
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->limit);
    EXPECT_FALSE(request->cookies_from_browser);
}

TEST_F(MainWindowTest, MissingAddressOrFolderWarnsAndStartsNothing) {
    GatedService gate;
    const auto window = window_for(gate);
    struct Case {
        QString source;
        QString directory;
        QString title;
        QString text;
    };
    // Each case leaves one field blank, and blank includes whitespace: " \n " is no address and
    // three spaces are no folder.
    for (const Case& each : {Case{" \n ", "/tmp/out", "缺少地址", "请输入视频地址或分享文案。"},
                             Case{"https://b23.tv/abc", "   ", "缺少目录", "请选择视频保存目录。"}}) {
        part<QTextEdit>(*window, "sourceEdit")->setPlainText(each.source);
        part<QLineEdit>(*window, "directoryEdit")->setText(each.directory);
        // Made before the click, which returns only after the box is answered. Comparing the whole
        // list then also shows that exactly one box appeared.
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        QTest::mouseClick(part<QPushButton>(*window, "downloadButton"), Qt::LeftButton);
        EXPECT_EQ(answerer.titles, QStringList({each.title}));
        EXPECT_EQ(answerer.texts, QStringList({each.text}));
        EXPECT_FALSE(window->busy());
        EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "就绪");
        // Settings are saved for a run that starts, so a refused one must leave the store empty.
        EXPECT_TRUE(stored.allKeys().isEmpty());
    }
    // `running` would stay true after a call of the service, so one check covers both cases.
    EXPECT_FALSE(gate.running);
}

TEST_F(MainWindowTest, RunningDisablesTheFormAndSuccessEnablesOpening) {
    GatedService gate;
    const auto window = window_for(gate);
    part<QComboBox>(*window, "cookieCombo")
        ->setCurrentIndex(part<QComboBox>(*window, "cookieCombo")->findData("chrome"));
    // Left over on purpose: the log is later compared as a whole, so this line must have been
    // removed by the start.
    part<QPlainTextEdit>(*window, "logEdit")->appendPlainText("上一次的日志");
    start(*window);

    ASSERT_TRUE(wait_started(*window));
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "下载并提取文字");
    EXPECT_EQ(part<QProgressBar>(*window, "currentProgress")->value(), 40);
    // The overall bar is hidden in single mode but still follows the reports.
    EXPECT_EQ(part<QProgressBar>(*window, "overallProgress")->value(), 50);
    EXPECT_EQ(part<QLabel>(*window, "overallDetail")->text(), "处理 1/2");
    EXPECT_EQ(log_lines(*window), QStringList({"[download] 读取视频信息"}));
    EXPECT_FALSE(part<QPushButton>(*window, "downloadButton")->isEnabled());
    EXPECT_TRUE(part<QPushButton>(*window, "cancelButton")->isEnabled());
    EXPECT_FALSE(part<QPushButton>(*window, "openFolderButton")->isEnabled());
    // Inputs that describe the run are locked while it lasts, whereas the log and its clear button
    // below stay usable.
    for (QWidget* form : std::initializer_list<QWidget*>{
             part<QTextEdit>(*window, "sourceEdit"), part<QLineEdit>(*window, "directoryEdit"),
             part<QToolButton>(*window, "browseButton"), part<QComboBox>(*window, "cookieCombo"),
             part<QPushButton>(*window, "singleButton"), part<QPushButton>(*window, "collectionButton"),
             part<ClearStepSpinBox>(*window, "startSpin"), part<ClearStepSpinBox>(*window, "limitSpin")}) {
        EXPECT_FALSE(form->isEnabled());
    }
    EXPECT_TRUE(part<QPlainTextEdit>(*window, "logEdit")->isEnabled());
    EXPECT_TRUE(part<QToolButton>(*window, "clearLogButton")->isEnabled());
    // Read while the run is still paused, so the settings were saved at the start and not when the
    // window closes.
    EXPECT_EQ(stored.value("output_dir").toString(), "/tmp/clipwell-out");
    EXPECT_EQ(stored.value("cookie_source").toString(), "chrome");

    part<QPushButton>(*window, "downloadButton")->click();  // a second start while running does nothing
    gate.released = true;
    ASSERT_TRUE(wait_idle(*window));

    // The gate's default result counts one completed and no failed item, which is a full success.
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "处理完成");
    EXPECT_EQ(log_lines(*window).last(), "[done] 视频、音频和文字稿处理完成");
    EXPECT_TRUE(part<QPushButton>(*window, "openFolderButton")->isEnabled());
    EXPECT_TRUE(part<QPushButton>(*window, "downloadButton")->isEnabled());
    EXPECT_FALSE(part<QPushButton>(*window, "cancelButton")->isEnabled());
    EXPECT_TRUE(part<QTextEdit>(*window, "sourceEdit")->isEnabled());

    clipwell::testing::TempDir result;  // "打开目录" opens only a folder that is still there
    // Replaced while the window is idle, because the worker calls `finish` during a run. The gate
    // stays released, so the next run ends without a pause.
    gate.finish = [&](const DownloadCallbacks&) {
        return DownloadResult{.output_dir = result.path(), .completed = 1};
    };
    start(*window);
    ASSERT_TRUE(wait_idle(*window));
    // Catches the address before it reaches the desktop; it must be in place when the button is
    // clicked.
    clipwell::testing::UrlCatcher opened;
    QTest::mouseClick(part<QPushButton>(*window, "openFolderButton"), Qt::LeftButton);
    EXPECT_EQ(opened.urls,
              QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(result.path().string()))}));
}

TEST_F(MainWindowTest, FolderChooserStartsAtTheFieldOrHomeAndKeepsTheFieldWhenCancelled) {
    clipwell::testing::TempDir start_dir;
    clipwell::testing::TempDir chosen_dir;
    const QString start_path = QString::fromStdString(start_dir.path().string());
    const QString chosen_path = QString::fromStdString(chosen_dir.path().string());
    MainWindow window;
    window.show();

    struct Seen {
        QString title;
        QString directory;
    };
    // Answers the dialog that the next call opens: choose `choice`, or cancel when it is empty.
    const auto choose_directory = [&](const QString& choice) {
        // The timer writes to `seen` while click() is blocked by the dialog, and the timer is gone
        // when the function returns, so the references stay valid.
        Seen seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible()) continue;
                // Noted before anything is chosen, because setDirectory() below changes the
                // directory being asked for.
                seen = {dialog->windowTitle(), dialog->directory().absolutePath()};
                if (choice.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->setDirectory(choice);
                    static_cast<QDialog*>(dialog)->accept();  // public there, protected in QFileDialog
                }
                return;
            }
        });
        // Started before the click, since the click does not return until the dialog is closed.
        poll.start(20);
        part<QToolButton>(window, "browseButton")->click();
        return seen;
    };

    // The spaces around the path must not keep the dialog from opening in that folder.
    part<QLineEdit>(window, "directoryEdit")->setText("  " + start_path + "  ");
    Seen seen = choose_directory(chosen_path);
    EXPECT_EQ(seen.title, "选择保存目录");
    EXPECT_EQ(seen.directory, start_path);
    EXPECT_EQ(part<QLineEdit>(window, "directoryEdit")->text(), chosen_path);

    part<QLineEdit>(window, "directoryEdit")->clear();
    // Two rules in one step: an empty field opens the dialog at the home folder, and cancelling
    // leaves the field as it was.
    seen = choose_directory("");
    EXPECT_EQ(seen.directory, QDir::homePath());
    EXPECT_EQ(part<QLineEdit>(window, "directoryEdit")->text(), "");

    // A folder that does not exist yet (the default before the first download): the dialog opens at its
    // nearest existing parent, and another folder can still be chosen.
    part<QLineEdit>(window, "directoryEdit")->setText(start_path + "/Clipwell/later");
    // Two levels are missing, so the search has to climb from "later" past "Clipwell" to reach
    // start_path.
    seen = choose_directory(chosen_path);
    EXPECT_EQ(seen.directory, start_path);
    EXPECT_EQ(part<QLineEdit>(window, "directoryEdit")->text(), chosen_path);
}

// Each outcome after an earlier success: the earlier result folder is forgotten unless the new run succeeds.
TEST_F(MainWindowTest, OutcomesShowTheirTextsAndLogLines) {
    struct Case {
        const char* name;
        // Called by the gate after its progress reports, so the 40% label is already on show when
        // the outcome arrives.
        std::function<DownloadResult(const DownloadCallbacks&)> finish;
        QString status;
        QString detail;  // empty: left as the last progress label
        QString last_log;
        bool open_enabled;
    };
    const QString locked = QString::fromStdString(clipwell::BrowserCookieLocked("edge").what());
    const std::vector<Case> cases = {
        {"partial",
         [](const DownloadCallbacks&) {
             // Some items failed, yet the folder can be opened, because this run did return a
             // result.
             return DownloadResult{.output_dir = "/tmp/合集", .completed = 3, .failed = 1, .skipped = 2};
         },
         "部分完成", "", "[done] 成功 3，失败 1，跳过 2", true},
        {"failed",
         [](const DownloadCallbacks&) -> DownloadResult {
             throw clipwell::ClipwellError("下载失败：HTTP 404");
         },
         "处理失败", "没有完成，原因见运行日志", "[error] 下载失败：HTTP 404", false},
        {"cookie locked",
         [](const DownloadCallbacks&) -> DownloadResult { throw clipwell::BrowserCookieLocked("edge"); },
         "Cookie 被占用", "关闭对应浏览器后可以重试", "[cookie] " + locked, false},
    };
    for (const Case& each : cases) {
        GatedService gate;
        const auto window = window_for(gate);
        // Both runs of a pass go through without a pause; the first uses the gate's default result
        // and the second the case's own.
        gate.released = true;
        start(*window);  // the earlier success
        ASSERT_TRUE(wait_idle(*window)) << each.name;
        // Without an enabled button here, a disabled one after the second run would not show that
        // the earlier folder was forgotten.
        ASSERT_TRUE(part<QPushButton>(*window, "openFolderButton")->isEnabled());
        gate.finish = each.finish;
        // Lives through the second run. It lets a box close, so the run can be waited for, and
        // keeps its texts for the checks below.
        MessageBoxAnswerer answerer(QMessageBox::Ok);
        start(*window);
        ASSERT_TRUE(wait_idle(*window)) << each.name;

        EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), each.status) << each.name;
        // A partial success leaves the last progress label in place, while the failures replace it
        // with advice.
        EXPECT_EQ(part<QLabel>(*window, "currentDetail")->text(),
                  each.detail.isEmpty() ? "测试：视频 40%" : each.detail)
            << each.name;
        EXPECT_EQ(log_lines(*window).last(), each.last_log) << each.name;
        EXPECT_EQ(part<QPushButton>(*window, "openFolderButton")->isEnabled(), each.open_enabled)
            << each.name;
        if (QString(each.name) == "cookie locked") {
            EXPECT_EQ(answerer.titles, QStringList({"浏览器 Cookie 被占用"}));
            EXPECT_EQ(answerer.texts, QStringList({locked}));
            // One icon in the list also means that the box appeared once.
            EXPECT_EQ(answerer.icons, std::vector<QMessageBox::Icon>({QMessageBox::Warning}));
        } else {
            EXPECT_TRUE(answerer.titles.isEmpty()) << each.name << ": only a locked cookie store shows a box";
        }
    }
}

TEST_F(MainWindowTest, CancellingWaitsForTheWorkerAndTellsHowToContinue) {
    GatedService gate;
    const auto window = window_for(gate);
    start(*window);
    ASSERT_TRUE(wait_started(*window));

    // The click only asks the worker to stop. The gate notices it at its next cancel check and
    // ends the run by throwing.
    QTest::mouseClick(part<QPushButton>(*window, "cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(part<QPushButton>(*window, "cancelButton")->isEnabled());
    // Read right after the click, before the test waits again, so this is the state between the
    // request and the worker's end.
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "正在取消");
    EXPECT_FALSE(part<QPushButton>(*window, "downloadButton")->isEnabled())
        << "still running until the worker stops";
    ASSERT_TRUE(wait_idle(*window));

    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "已取消");
    EXPECT_EQ(part<QLabel>(*window, "currentDetail")->text(), "任务已取消，可再次开始以继续");
    const QStringList lines = log_lines(*window);
    // Just the last two lines, since the log begins with the gate's own report. The first is
    // written on the click and the second once the run has ended.
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({"[cancel] 等待当前操作安全停止", "[cancel] 任务已取消"}));
    // The cancelled run has no result folder to open.
    EXPECT_FALSE(part<QPushButton>(*window, "openFolderButton")->isEnabled());
    EXPECT_TRUE(part<QPushButton>(*window, "downloadButton")->isEnabled());
}

TEST_F(MainWindowTest, ClosingWhileRunningAsksAndAfterYesClosesWhenTheWorkerEnds) {
    GatedService gate;
    const auto window = window_for(gate);
    start(*window);
    ASSERT_TRUE(wait_started(*window));
    // Removes what the start of the run has saved, so a value found later must have been written
    // by the close attempt.
    stored.clear();

    {
        // Each answerer has its own block, so that its timer is gone before the next question;
        // otherwise both could answer the second box.
        MessageBoxAnswerer answerer(QMessageBox::No);
        // After a no the close is refused and the run goes on untouched.
        EXPECT_FALSE(window->close());
        EXPECT_EQ(answerer.titles, QStringList({"任务仍在进行"}));
        EXPECT_EQ(answerer.texts, QStringList({"关闭窗口前需要先取消当前下载。现在取消吗？"}));
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->busy());
    EXPECT_EQ(stored.value("output_dir").toString(), "/tmp/clipwell-out") << "every close attempt saves";

    {
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        // A yes refuses this close as well: the window first cancels the run and has to stay until
        // the worker has stopped.
        EXPECT_FALSE(window->close());
        EXPECT_EQ(answerer.titles.size(), 1);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(log_lines(*window).contains("[cancel] 等待当前操作安全停止"));
    // The test does not call close() again and does not release the gate, so the window must close
    // by itself when the cancelled run ends.
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }));
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(part<QLabel>(*window, "statusLine")->text(), "已取消");
}

TEST_F(MainWindowTest, YesAfterTheRunAlreadyEndedClosesAtOnce) {
    GatedService gate;
    const auto window = window_for(gate);
    start(*window);
    ASSERT_TRUE(wait_started(*window));

    // The run ends while the question is still open.
    bool answered = false;
    // Nothing processes events between here and close(), so this first runs in the event loop of
    // the question box. It lets the run finish there and only then creates the answerer, so the
    // yes comes after the run's end.
    QTimer::singleShot(0, [&] {
        gate.released = true;
        wait_idle(*window);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        // Keeps the answerer alive until it has clicked; leaving earlier would stop its timer with
        // the box still open.
        wait_until([&] { return !answerer.titles.isEmpty(); });
        answered = true;
    });
    window->close();
    // Shows that the question really was asked and answered during close(); a window that closed
    // without asking would leave this false.
    EXPECT_TRUE(answered);
    // Checked without waiting, because no worker is left whose end the window could wait for.
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace clipwell::desktop
