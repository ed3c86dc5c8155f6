#include "apps/desktop/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QShortcut>
#include <QStandardPaths>

#include "apps/desktop/app_style.h"
#include "apps/desktop/message_boxes.h"
#include "apps/desktop/user_settings.h"

// The window as a whole: its making and unmaking, its keys, its remembered settings and its closing.
namespace clipwell::desktop {

MainWindow::MainWindow(DownloadServiceFunction service, QWidget* parent)
    : QMainWindow(parent),
      settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION),
      _service(std::move(service)) {
    carry_over_old_settings(settings);
    _build_layout();
    _build_shortcuts();
    _restore_settings();
    _set_mode(clipwell::download_service::DownloadMode::single);
    _build_work_list();
    setAcceptDrops(true);
    // Once per start: the version answer takes a moment, which the window does not wait for.
    _extractor_reader.start(this, [this](const QString& summary) { _set_extractor_summary(summary); });
}

MainWindow::~MainWindow() {
    // Only reached with a download running when the application is torn down around the window; the worker
    // must not outlive the signals' receiver, so stop it and wait.
    if (thread) {
        if (_worker_cancelled) _worker_cancelled->store(true);
        thread->quit();
        thread->wait();
    }
}

void MainWindow::_build_shortcuts() {
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &MainWindow::_start_download);
    }
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &MainWindow::_ask_cancel);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this), &QShortcut::activated, this, [this] {
        source_edit->setFocus(Qt::ShortcutFocusReason);
        source_edit->selectAll();
    });
}

void MainWindow::_save_settings() {
    settings.setValue("output_dir", directory_edit->text().trimmed());
    settings.setValue("cookie_source", cookie_combo->currentData().toString());
    settings.setValue("geometry", saveGeometry());
    _save_article_settings();
    settings.sync();
}

void MainWindow::_restore_settings() {
    if (settings.contains("output_dir")) {
        directory_edit->setText(settings.value("output_dir").toString());
    } else {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        directory_edit->setText(QDir::toNativeSeparators(QDir(downloads).filePath(DEFAULT_DOWNLOAD_FOLDER)));
    }
    const QString cookie = settings.contains("cookie_source") ? settings.value("cookie_source").toString()
                                                              : first_run_cookie_source();
    const int index = cookie.isEmpty() ? -1 : cookie_combo->findData(cookie);
    cookie_combo->setCurrentIndex(index < 0 ? 0 : index);
    _restore_article_settings();
    if (settings.contains("geometry")) restoreGeometry(settings.value("geometry").toByteArray());
    fit_to_screen();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _save_settings();
    if (!thread) {
        list_running = false;
        event->accept();
        return;
    }
    if (ask(this, "任务仍在进行", "关闭窗口前需要先取消当前下载。现在取消吗？")) {
        if (!thread) {
            // The download ended while the question was open: nothing is left to wait for.
            list_running = false;
            event->accept();
            return;
        }
        _closing = true;
        _cancel_download();
    }
    event->ignore();
}

}  // namespace clipwell::desktop
