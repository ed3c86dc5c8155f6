#include "apps/desktop/main_window.h"

#include <QCloseEvent>
#include <QShortcut>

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
    _form->set_mode(clipwell::download_service::DownloadMode::single);
    _build_work_list();
    _set_focus_order();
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
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this), &QShortcut::activated, _form,
            &SourceForm::focus_source);
}

void MainWindow::_save_settings() {
    _form->save(_settings);
    _settings.setValue("geometry", saveGeometry());
    _settings.sync();
}

void MainWindow::_restore_settings() {
    _form->restore(_settings);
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
