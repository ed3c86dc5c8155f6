// Renders the window in the middle of a collection download into a PNG for the documentation.
//   xvfb-run -a build/tests/desktop_app/window_screenshot docs/window.png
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

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: window_screenshot OUT.png" << std::endl;
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir private_settings;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, private_settings.path());
    const auto application = desktop_app::create_application(argc, argv);

    std::atomic<bool> shown{false};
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
            callbacks.current_progress(63, title + "：视频 63%");
            shown = true;
            while (!callbacks.cancel_check()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw reelnote::DownloadCancelled();
        }));
    window.directory_edit->setText("/home/user/Downloads/Clipwell");
    window._set_mode("collection");
    window.source_edit->setPlainText("https://space.bilibili.com/12345/lists/67890?type=season");
    window.show();
    window._start_download();
    if (!QTest::qWaitFor([&] { return shown.load() && window.current_progress->value() == 63; }, 30000)) {
        std::cerr << "the window did not show the download" << std::endl;
    }
    QTest::qWait(300);

    const bool saved = window.grab().save(target, "PNG");
    window._cancel_download();
    if (!QTest::qWaitFor([&] { return window.thread == nullptr; }, 30000)) return 1;
    if (!saved) std::cerr << "could not write " << argv[1] << std::endl;
    return saved ? 0 : 1;
}
