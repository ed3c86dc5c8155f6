// Renders the window into PNGs for the documentation: ready for a single video, in the middle of a
// collection download, (with a third name) a work list with a row in every state, and (with a fourth) a run
// that failed, on a small screen's 1024 × 600.
//   xvfb-run -a build/tests/apps/desktop/window_screenshot docs/window.png docs/window-running.png
//   docs/window-list.png docs/window-failed.png
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "apps/desktop/application.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/work_list.h"
#include "clipwell/acquisition/extractor_errors.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

namespace {

// Waits 300 ms with the event loop running, so that repaints and focus changes still pending are
// in the picture. A target that cannot be written is reported and returned as false, not thrown,
// so the caller can still end its run and close its window in order.
bool save(QWidget& window, const char* target) {
    QTest::qWait(300);
    if (window.grab().save(QString::fromLocal8Bit(target), "PNG")) return true;
    std::cerr << "could not write " << target << std::endl;
    return false;
}

// A list that has been working for a while: done, failed, cancelled and interrupted rows, one running.
clipwell::desktop::WorkList sample_list() {
    using clipwell::desktop::WorkItem;
    using clipwell::desktop::WorkState;
    const std::filesystem::path out = "/home/user/Downloads/Clipwell";
    const auto row = [&](const char* mode_text, const char* source, WorkState state, int progress,
                         const char* title) {
        // The parsed mode is dereferenced without a check, so `mode_text` has to be a name that
        // download_mode_from_text knows; the rows below use single, collection and local.
        return WorkItem{.mode = *clipwell::download_service::download_mode_from_text(mode_text),
                        .source = source,
                        .output_dir = out,
                        .state = state,
                        .progress = progress,
                        .title = title};
    };
    const std::vector<WorkItem> rows = {
        row("single", "https://v.douyin.com/iRNBho6/", WorkState::succeeded, 100, "城市地铁线路规划"),
        row("collection", "https://space.bilibili.com/list/12345?sid=67890", WorkState::succeeded, 100,
            "城市观察"),
        row("local", "/home/user/Videos/周会录屏.mp4", WorkState::failed, 0, ""),
        row("single", "https://www.bilibili.com/video/BV1GJ411x7h7", WorkState::waiting, 0, ""),
        row("single", "https://v.douyin.com/iRNk2Lp/", WorkState::interrupted, 35, ""),
        row("single", "https://v.douyin.com/iRNa8Qw/", WorkState::cancelled, 12, ""),
        row("single", "https://www.bilibili.com/video/BV1xx411c7mD", WorkState::waiting, 0, ""),
    };
    // The state loop and the message below address items by position, so the list has to hold
    // these rows one for one and in the order given.
    clipwell::desktop::WorkList list;
    clipwell::desktop::add_items(list, rows);
    // Rows join the list waiting; these have been through it already.
    for (std::size_t index = 0; index < rows.size(); ++index) list.items[index].state = rows[index].state;
    // Index 2 is the local recording, the one failed row. Moving rows above means moving this
    // index with them.
    list.items[2].message = "“周会录屏.mp4”里没有声音，无法提取文字。";
    return list;
}

// Rendered in a home of its own, so that no list of the person running it shows up in the picture.
bool save_list_picture(const char* target) {
    QTemporaryDir home;
    // HOME changes before the list is saved and before the window is built, so that both look for
    // the work list in the same temporary home.
    qputenv("HOME", home.path().toUtf8());
    clipwell::desktop::save_work_list(clipwell::desktop::work_list_path(), sample_list());
    // Set inside the service function and read by the wait below, hence atomic. It is declared
    // before the window because the function keeps a reference to it.
    std::atomic<bool> shown{false};
    clipwell::desktop::MainWindow window(clipwell::desktop::DownloadServiceFunction(
        [&](const clipwell::download_service::DownloadRequest&,
            const clipwell::download_service::DownloadCallbacks& callbacks)
            -> clipwell::download_service::DownloadResult {
            callbacks.log("[download] 读取视频信息");
            // The numbers agree with each other: 15.2 of 33.8 MB is 45%. The wait below looks for
            // the same 45, so change both together.
            callbacks.current_progress(45, "网络工程师的一天：视频 45% · 15.2/33.8 MB · 2.4 MB/s");
            shown = true;
            while (!callbacks.cancel_check()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw clipwell::DownloadCancelled();
        }));
    part<QLineEdit>(window, "directoryEdit")->setText("/home/user/Downloads/Clipwell");
    // Taller than the window opens, as a person who keeps a long list in sight makes it.
    window.resize(820, 960);
    window.show();
    window.activateWindow();
    list_panel(window)->start_button->click();
    // `shown` says that the service has made its reports, and the bar's value says that the window
    // has taken them in. Both are needed before the picture. A timeout is only reported, and the
    // picture is taken all the same.
    if (!QTest::qWaitFor(
            [&] { return shown.load() && part<QProgressBar>(window, "currentProgress")->value() == 45; },
            30000)) {
        std::cerr << "the window did not run the list" << std::endl;
    }
    list_panel(window)->tree->setFocus(Qt::TabFocusReason);
    list_panel(window)->tree->setCurrentItem(list_panel(window)->tree->topLevelItem(0));
    const bool saved = save(window, target);
    // The same button ends the run: the service loop leaves only when cancel_check turns true.
    list_panel(window)->start_button->click();
    // The wait stands first in the condition so that it runs even when saving failed; the service
    // function still uses `shown`, which goes away with this function.
    return QTest::qWaitFor([&] { return !window.busy(); }, 30000) && saved;
}

// A single video whose site refused the connection, in a window as small as a netbook's screen.
bool save_failure_picture(const char* target) {
    // This service fails at once by throwing, so nothing has to be cancelled; the picture shows
    // what the window makes of the log lines and the error.
    clipwell::desktop::MainWindow window(clipwell::desktop::DownloadServiceFunction(
        [](const clipwell::download_service::DownloadRequest&,
           const clipwell::download_service::DownloadCallbacks& callbacks)
            -> clipwell::download_service::DownloadResult {
            callbacks.log("[download] 读取视频信息");
            callbacks.current_progress(0, "正在准备");
            callbacks.log(
                "[detail] 详细信息：ERROR: [BiliBili] BV1xx411c7mD: Unable to download webpage: "
                "<urlopen error [Errno 111] Connection refused>");
            throw clipwell::ClipwellError(clipwell::extractor_failure_message(
                "读取视频信息失败：", "Unable to download webpage: Connection refused"));
        }));
    part<QLineEdit>(window, "directoryEdit")->setText("/home/user/Downloads/Clipwell");
    part<QTextEdit>(window, "sourceEdit")->setPlainText("https://www.bilibili.com/video/BV1xx411c7mD");
    window.resize(1024, 600);
    window.show();
    window.activateWindow();
    part<QPushButton>(window, "downloadButton")->click();
    // The failure is on display once the run is over, so the picture waits for that. A window
    // still busy after 30 seconds gives no picture and counts as a failure.
    if (!QTest::qWaitFor([&] { return !window.busy(); }, 30000)) return false;
    return save(window, target);
}

}  // namespace

// Makes the ready and running pictures with one window, then the optional ones with a window each.
// Exit code 2 means too few arguments, 1 that a picture or a run failed, 0 that all requested
// pictures were written.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: window_screenshot READY.png RUNNING.png [LIST.png [FAILED.png]]" << std::endl;
        return 2;
    }
    const char* ready_target = argv[1];
    const char* running_target = argv[2];
    // Settings are redirected to a temporary directory before the application and the first window
    // exist, so that what those read and store stays apart from the user's own. Declared first,
    // the directory also outlives both.
    QTemporaryDir private_settings;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, private_settings.path());
    const auto application = clipwell::desktop::create_application(argc, argv);

    std::atomic<bool> shown{false};
    clipwell::desktop::MainWindow window(clipwell::desktop::DownloadServiceFunction(
        [&](const clipwell::download_service::DownloadRequest&,
            const clipwell::download_service::DownloadCallbacks& callbacks)
            -> clipwell::download_service::DownloadResult {
            const std::string title = "第 3 集 城市地铁线路规划";
            callbacks.current_progress(0, "等待下载");
            callbacks.overall_progress(0, "尚未开始");
            callbacks.log("[collection] 合集：城市观察（共 5 集）");
            callbacks.log("[collection] 第 1 集 已完成，跳过");
            callbacks.log("[collection] 第 2 集 已完成，跳过");
            // Two of five episodes are done, and 2/5 is 40%. The current video's figures below
            // agree in the same way: 20.8 of 33.0 MB is 63%, and the remaining 12.2 MB at 2.1 MB/s
            // take about 6 seconds.
            callbacks.overall_progress(40, "处理 2/5");
            callbacks.log("[collection] 下载 " + title);
            callbacks.current_progress(63, title + "：视频 63% · 20.8/33.0 MB · 2.1 MB/s · 剩余 6 秒");
            shown = true;
            while (!callbacks.cancel_check()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw clipwell::DownloadCancelled();
        }));
    part<QLineEdit>(window, "directoryEdit")->setText("/home/user/Downloads/Clipwell");
    part<QTextEdit>(window, "sourceEdit")
        ->setPlainText("7.9 复制打开抖音，看看【城市观察的作品】 https://v.douyin.com/iRNBho6/");
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) std::cerr << "the window did not become active" << std::endl;
    part<QTextEdit>(window, "sourceEdit")->setFocus(Qt::TabFocusReason);
    // Taken before the mode is chosen and the download started, since both change the same window.
    const bool ready_saved = save(window, ready_target);

    choose_mode(window, clipwell::download_service::DownloadMode::collection);
    part<QTextEdit>(window, "sourceEdit")->setPlainText("https://space.bilibili.com/list/12345?sid=67890");
    part<QPushButton>(window, "downloadButton")->click();
    // 63 is the last value the service reports for the current video. Waiting for it on the bar,
    // and not just for `shown`, makes sure the window has caught up with the service.
    if (!QTest::qWaitFor(
            [&] { return shown.load() && part<QProgressBar>(window, "currentProgress")->value() == 63; },
            30000)) {
        std::cerr << "the window did not show the download" << std::endl;
    }
    part<QPushButton>(window, "cancelButton")->setFocus(Qt::TabFocusReason);
    const bool running_saved = save(window, running_target);
    part<QPushButton>(window, "cancelButton")->click();
    // Returns at once when the run does not end, without trying the optional pictures.
    if (!QTest::qWaitFor([&] { return !window.busy(); }, 30000)) return 1;
    // A picture that was not asked for counts as saved. With three file names argc is 4: the list
    // picture is made, and the failure picture passes through `argc < 5`.
    const bool list_saved = argc < 4 || save_list_picture(argv[3]);
    const bool failure_saved = argc < 5 || save_failure_picture(argv[4]);
    return ready_saved && running_saved && list_saved && failure_saved ? 0 : 1;
}
