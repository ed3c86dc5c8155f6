#include "apps/desktop/main_window.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "apps/desktop/message_boxes.h"
#include "apps/desktop/plain_tooltip.h"
#include "clipwell/acquisition/extractor.h"
#include "clipwell/acquisition/extractor_age.h"
#include "clipwell/download_service/source_hints.h"
#include "clipwell/foundation/paths.h"

// Running a task on its own thread, cancelling it, and what the window does with each outcome.
namespace clipwell::desktop {

using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::download_service::ImageRetakeRequest;

void MainWindow::_wire_tasks() {
    connect(&_tasks, &TaskRunner::started, this, &MainWindow::_task_started);
    connect(&_tasks, &TaskRunner::cancel_requested, this, &MainWindow::_cancel_requested);
    connect(&_tasks, &TaskRunner::log_line, _run, &RunPanel::append_log);
    connect(&_tasks, &TaskRunner::current_progress, _run, &RunPanel::show_current);
    connect(&_tasks, &TaskRunner::overall_progress, _run, &RunPanel::show_overall);
    connect(&_tasks, &TaskRunner::finished, this, &MainWindow::_task_finished);
    connect(&_tasks, &TaskRunner::idle, this, &MainWindow::_task_idle);
}

void MainWindow::_start_download() {
    if (_tasks.busy() || _start_from_form_or_list()) return;
    _form->submit();
}

void MainWindow::_start_local_transcription(const QString& path) {
    if (_tasks.busy()) return;
    std::optional<DownloadRequest> request = _form->local_request(path);
    if (!request) return;
    const QString status = request->article ? "提取本地文件文字并生成文章" : "提取本地文件文字";
    _start_task({.request = std::move(*request), .status = status});
}

void MainWindow::_start_task(TaskStart task) {
    _save_settings();
    _tasks.start(std::move(task));
}

void MainWindow::_task_started(const TaskStart& task) {
    _run->task_started(task);
    // A new video's run takes the old article out of sight; taking one of its images again keeps it.
    if (!std::holds_alternative<ImageRetakeRequest>(task.request)) {
        _last_article.reset();
        _preview->clear();
    }
    if (task.row) {
        _result_tabs->setCurrentWidget(_list_panel);
    } else {
        _result_tabs->setCurrentIndex(0);
    }
    _last_output_dir.reset();
    _set_running(true);
}

void MainWindow::_ask_cancel() {
    if (!_tasks.busy() || !_cancel_button->isEnabled()) return;
    if (ask(this, "取消任务", "确定要取消当前任务吗？已完成的部分会保留，再次开始时从这里继续。")) {
        _tasks.cancel();
    }
}

void MainWindow::_set_running(bool running) {
    if (running) {
        // The focus moves before its control is disabled, or Qt passes it on to the next control in the
        // chain, which is "清空": a Space typed afterwards would wipe the log.
        QWidget* focused = focusWidget();
        if (focused != _cancel_button) _focus_before_run = focused;
        _cancel_button->setEnabled(true);
        _cancel_button->setFocus(Qt::OtherFocusReason);
    }
    _download_button->setEnabled(!running);
    _cancel_button->setEnabled(running);
    _extractor_button->setEnabled(!running);
    _form->set_running(running);
    _preview->set_busy(running);
    _open_button->setEnabled(!running && _last_output_dir.has_value());
    _transcript_button->setEnabled(!running && _last_transcript().has_value());
    if (!running) {
        QWidget* back =
            _focus_before_run && _focus_before_run->isEnabled() ? _focus_before_run.data() : _download_button;
        back->setFocus(Qt::OtherFocusReason);
        _focus_before_run = nullptr;
    }
}

void MainWindow::_cancel_requested() {
    // The same reason as in _set_running: the focus must not fall from "取消" onto "清空".
    if (_cancel_button->hasFocus()) _run->take_focus();
    _cancel_button->setEnabled(false);
    _run->set_status("正在取消");
    _run->append_log("[cancel] 等待当前操作安全停止");
}

void MainWindow::_task_finished(const TaskOutcome& outcome) {
    switch (outcome.end) {
        case TaskEnd::succeeded:
            _succeeded(*outcome.result);
            break;
        case TaskEnd::cancelled:
            _run->set_status("已取消");
            _run->set_current_detail("任务已取消，可再次开始以继续");
            _run->append_log("[cancel] 任务已取消");
            break;
        case TaskEnd::failed:
            _failed(outcome.message);
            break;
        case TaskEnd::cookie_locked:
        case TaskEnd::cookie_unreadable:
            // A row of the list fails instead: nobody may be there to answer.
            if (outcome.row) {
                _run->append_log("[cookie] " + outcome.message);
            } else if (outcome.end == TaskEnd::cookie_locked) {
                _cookie_locked(outcome.message);
            } else {
                _cookie_unreadable(outcome.message);
            }
            break;
    }
}

void MainWindow::_task_idle() {
    _set_running(false);
    if (_closing) close();
}

void MainWindow::_succeeded(const DownloadResult& result) {
    _last_output_dir = result.output_dir;
    const std::optional<TaskStart>& task = _tasks.last();
    const auto* retake = task ? std::get_if<ImageRetakeRequest>(&task->request) : nullptr;
    const auto* download = task ? std::get_if<DownloadRequest>(&task->request) : nullptr;
    const bool local = download && download->mode == DownloadMode::local;
    if (result.article) _show_article(result);
    if (retake) {
        _run->set_status("配图已更新");
        _run->append_log(QString("[done] 第 %1 张配图已重新截取，文章已更新").arg(retake->image));
    } else if (result.article) {
        _run->set_status("文章已生成");
        _run->append_log(local ? "[done] 文字稿和图文文章处理完成"
                               : "[done] 视频、音频、文字稿和图文文章处理完成");
    } else if (result.failed > 0) {
        _run->set_status("部分完成");
        _run->append_log(QString("[done] 成功 %1，失败 %2，跳过 %3")
                             .arg(result.completed)
                             .arg(result.failed)
                             .arg(result.skipped));
    } else {
        _run->set_status("处理完成");
        _run->append_log(local ? "[done] 文字稿处理完成" : "[done] 视频、音频和文字稿处理完成");
    }
}

void MainWindow::_failed(const QString& message) {
    _run->set_status("处理失败");
    _run->append_log("[error] " + message);
    if (const auto hint = clipwell::download_service::failure_hint(message.toStdString()))
        _run->append_log("[hint] " + QString::fromStdString(*hint));
    // The last stage's label would still claim it is under way; the reason is in the log, shown at once.
    const std::optional<TaskStart>& task = _tasks.last();
    const auto* download = task ? std::get_if<DownloadRequest>(&task->request) : nullptr;
    if (download && download->article) {
        _run->set_current_detail("文章没有生成，原因见运行日志");
    } else if (task && std::holds_alternative<ImageRetakeRequest>(task->request)) {
        _run->set_current_detail("配图没有更新，原因见运行日志");
    } else {
        _run->set_current_detail("没有完成，原因见运行日志");
    }
    if (!_work.running()) {
        _result_tabs->setCurrentWidget(_run->log_page());
        _run->reveal_log_end();
        // On a small screen the form fills the window and the log lies below it: the content scrolls down to
        // the log's last lines.
        if (auto* scroller = qobject_cast<QScrollArea*>(centralWidget())) {
            const QWidget* log = _run->log_page();
            const QPoint bottom = log->mapTo(scroller->widget(), QPoint(0, log->height()));
            scroller->ensureVisible(bottom.x(), bottom.y(), 0, 0);
        }
    }
    // An old extractor is the likely cause: the update is offered, never started without the user's word, and
    // only once the failed run has ended. A list runs with nobody there to answer: its row keeps the advice.
    if (_work.running()) return;
    const std::string text = message.toStdString();
    if (!clipwell::mentions_extractor_update(text) &&
        text.find(clipwell::EXTRACTOR_MISSING_MESSAGE) == std::string::npos) {
        return;
    }
    if (!offer(this, "处理失败", message, "更新下载组件")) return;
    QTimer::singleShot(0, this, [this] { _tasks.when_idle([this] { _show_extractor_dialog(true); }); });
}

void MainWindow::_set_extractor_summary(const QString& summary) {
    _extractor_summary = summary;
    _extractor_button->setToolTip(plain_tooltip("下载组件：" + summary));
}

void MainWindow::_show_extractor_dialog(bool update_now) {
    ExtractorDialog dialog(_extractor_summary, this);
    connect(&dialog, &ExtractorDialog::extractor_changed, this, &MainWindow::_set_extractor_summary);
    if (update_now) QTimer::singleShot(0, &dialog, &ExtractorDialog::_start_update);
    dialog.exec();
}

void MainWindow::_cookie_locked(const QString& message) {
    _run->set_status("Cookie 被占用");
    _run->set_current_detail("关闭对应浏览器后可以重试");
    _run->append_log("[cookie] " + message);
    warn(this, "浏览器 Cookie 被占用", message);
}

void MainWindow::_cookie_unreadable(const QString& message) {
    _run->set_status("无法读取 Cookie");
    _run->set_current_detail("可以不使用 Cookie 重试");
    _run->append_log("[cookie] " + message);
    if (!offer(this, "无法读取浏览器 Cookie", message, "不使用 Cookie 重试")) return;
    // Asked after the worker has signalled but possibly before its thread ended: retry once it has.
    QTimer::singleShot(0, this, [this] {
        _tasks.when_idle([this] {
            if (!_tasks.last()) return;
            TaskStart again = *_tasks.last();
            if (auto* download = std::get_if<DownloadRequest>(&again.request))
                download->cookies_from_browser.reset();
            again.fresh_log = true;
            _form->forget_cookie_source();
            _start_task(std::move(again));
        });
    });
}

void MainWindow::_open_output_directory() {
    if (!_last_output_dir) return;
    const QString path = QString::fromStdString(clipwell::path_to_utf8(*_last_output_dir));
    if (!QFileInfo(path).isDir()) {
        warn(this, "无法打开目录", "目录已不存在，可能已被移动或删除：\n" + path, true);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        warn(this, "无法打开目录", "没有找到可以打开目录的文件管理器。目录位置：\n" + path, true);
    }
}

std::optional<QString> MainWindow::_last_transcript() const {
    if (!_last_output_dir) return std::nullopt;
    const QString path = QString::fromStdString(clipwell::path_to_utf8(*_last_output_dir / "transcript.txt"));
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

void MainWindow::_open_transcript() {
    const std::optional<QString> path = _last_transcript();
    if (!path) {
        warn(this, "无法打开文字稿", "文字稿已不存在，可能已被移动或删除。", true);
        _transcript_button->setEnabled(false);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(*path))) {
        warn(this, "无法打开文字稿", "没有找到可以打开文本文件的程序。文字稿位置：\n" + *path, true);
    }
}

}  // namespace clipwell::desktop
