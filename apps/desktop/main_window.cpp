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
      _settings(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION),
      _tasks(std::move(service)),
      _work(_tasks) {
    carry_over_old_settings(_settings);
    _build_layout();
    _build_shortcuts();
    _restore_settings();
    _set_mode(clipwell::download_service::DownloadMode::single);
    _build_work_list();
    _wire_tasks();
    setAcceptDrops(true);
    // Once per start: the version answer takes a moment, which the window does not wait for.
    _extractor_reader.start(this, [this](const QString& summary) { _set_extractor_summary(summary); });
}

// The runner, a member, waits for a task still running when the application is torn down around the window.
MainWindow::~MainWindow() = default;

bool MainWindow::busy() const {
    return _tasks.busy();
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
    _settings.setValue("output_dir", directory_edit->text().trimmed());
    _settings.setValue("cookie_source", cookie_combo->currentData().toString());
    _settings.setValue("geometry", saveGeometry());
    _save_article_settings();
    _settings.sync();
}

void MainWindow::_restore_settings() {
    if (_settings.contains("output_dir")) {
        directory_edit->setText(_settings.value("output_dir").toString());
    } else {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        directory_edit->setText(QDir::toNativeSeparators(QDir(downloads).filePath(DEFAULT_DOWNLOAD_FOLDER)));
    }
    const QString cookie = _settings.contains("cookie_source") ? _settings.value("cookie_source").toString()
                                                               : first_run_cookie_source();
    const int index = cookie.isEmpty() ? -1 : cookie_combo->findData(cookie);
    cookie_combo->setCurrentIndex(index < 0 ? 0 : index);
    _restore_article_settings();
    if (_settings.contains("geometry")) restoreGeometry(_settings.value("geometry").toByteArray());
    _fit_to_screen();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _save_settings();
    if (!_tasks.busy()) {
        _work.close();
        event->accept();
        return;
    }
    if (ask(this, "任务仍在进行", "关闭窗口前需要先取消当前下载。现在取消吗？")) {
        if (!_tasks.busy()) {
            // The download ended while the question was open: nothing is left to wait for.
            _work.close();
            event->accept();
            return;
        }
        _closing = true;
        _work.close();
        _tasks.cancel();
    }
    event->ignore();
}

}  // namespace clipwell::desktop
