// Renders the window into PNGs for the documentation: ready for a single video, and in the middle of a
// collection download.
//   xvfb-run -a build/tests/desktop_app/window_screenshot docs/window.png docs/window-running.png
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "desktop_app/application.h"
#include "desktop_app/main_window.h"

namespace {

// Waits 300 ms with the event loop running, so that pending layout and painting finish before the
// grab. Returns false if the PNG cannot be written.
bool save(QWidget& window, const char* target) {
    QTest::qWait(300);
    if (window.grab().save(QString::fromLocal8Bit(target), "PNG")) return true;
    std::cerr << "could not write " << target << std::endl;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: window_screenshot READY.png RUNNING.png" << std::endl;
        return 2;
    }
    const char* ready_target = argv[1];
    const char* running_target = argv[2];
    // Settings go to a temporary directory, so the user's own neither appear in the pictures nor
    // change. The paths are set before the application and window exist, and the directory
    // outlives both.
    QTemporaryDir private_settings;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, private_settings.path());
    const auto application = desktop_app::create_application(argc, argv);

    // Written by the download function on its worker thread and read by the main thread, hence
    // atomic; declared before the window whose function refers to it.
    std::atomic<bool> shown{false};
    // Plays a download without network: it reports fixed progress, then holds that state until
    // cancelled. The figures agree with each other: 2 of 5 is 40%, 20.8 of 33.0 MB is 63%, and the
    // remaining 12.2 MB at 2.1 MB/s take about 6 seconds.
    desktop_app::MainWindow window(desktop_app::DownloadServiceFunction(
        [&](const download_service::DownloadRequest&,
            const download_service::DownloadCallbacks& callbacks) -> download_service::DownloadResult {
            const std::string title = "第 3 集 城市地铁线路规划";
            callbacks.current_progress(0, "等待下载");
            callbacks.overall_progress(0, "尚未开始");
            callbacks.log("[collection] 合集：城市观察（共 5 集）");
            callbacks.log("[collection] 第 1 集 已完成，跳过");
            callbacks.log("[collection] 第 2 集 已完成，跳过");
            callbacks.overall_progress(40, "处理 2/5");
            callbacks.log("[collection] 下载 " + title);
            callbacks.current_progress(63, title + "：视频 63% · 20.8/33.0 MB · 2.1 MB/s · 剩余 6 秒");
            shown = true;
            while (!callbacks.cancel_check()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw reelnote::DownloadCancelled();
        }));
    window.directory_edit->setText("/home/user/Downloads/Clipwell");
    window.source_edit->setPlainText(
        "7.9 复制打开抖音，看看【城市观察的作品】 https://v.douyin.com/iRNBho6/");
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) std::cerr << "the window did not become active" << std::endl;
    window.source_edit->setFocus(Qt::TabFocusReason);
    // The result is kept rather than returned at once, so a failed first picture does not prevent
    // the second.
    const bool ready_saved = save(window, ready_target);

    window._set_mode("collection");
    window.source_edit->setPlainText("https://space.bilibili.com/list/12345?sid=67890");
    window._start_download();
    // The flag alone is not enough: it says the callbacks were called, while the value 63 shows
    // that the window has applied them. A timeout is only reported, and the picture is still
    // taken.
    if (!QTest::qWaitFor([&] { return shown.load() && window.current_progress->value() == 63; }, 30000)) {
        std::cerr << "the window did not show the download" << std::endl;
    }
    window.cancel_button->setFocus(Qt::TabFocusReason);
    const bool running_saved = save(window, running_target);
    window._cancel_download();
    // The event loop must keep running until the window has let go of its thread, since the
    // download function uses local variables of main.
    if (!QTest::qWaitFor([&] { return window.thread == nullptr; }, 30000)) return 1;
    return ready_saved && running_saved ? 0 : 1;
}
