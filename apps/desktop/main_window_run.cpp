#include "apps/desktop/main_window.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "apps/desktop/message_boxes.h"
#include "apps/desktop/plain_tooltip.h"
#include "clipwell/acquisition/extractor.h"
#include "clipwell/acquisition/extractor_age.h"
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
    connect(&_tasks, &TaskRunner::log_line, this, &MainWindow::_append_log);
    connect(&_tasks, &TaskRunner::current_progress, this, [this](int value, const QString& label) {
        current_progress->setValue(value);
        current_detail->setText(label);
    });
    connect(&_tasks, &TaskRunner::overall_progress, this, [this](int value, const QString& label) {
        overall_progress->setValue(value);
        overall_detail->setText(label);
    });
    connect(&_tasks, &TaskRunner::finished, this, &MainWindow::_task_finished);
    connect(&_tasks, &TaskRunner::idle, this, &MainWindow::_task_idle);
}

void MainWindow::_start_download() {
    if (_tasks.busy() || _start_from_form_or_list()) return;
    std::optional<DownloadRequest> request = _request();
    if (!request) return;
    const bool article = request->article.has_value();
    _start_task(
        {.request = std::move(*request), .status = article ? "下载、提取文字并生成文章" : "下载并提取文字"});
}

void MainWindow::_start_local_transcription(const QString& path) {
    if (_tasks.busy()) return;
    const std::optional<QString> directory = _checked_directory();
    if (!directory) return;
    DownloadRequest request{
        .mode = DownloadMode::local,
        .source = path.toStdString(),
        .output_dir = clipwell::path_from_utf8(directory->toStdString()),
        .transcribe = true,
    };
    if (!_add_article(request)) return;
    const QString status = request.article ? "提取本地文件文字并生成文章" : "提取本地文件文字";
    _start_task({.request = std::move(request), .status = status});
}

void MainWindow::_start_task(TaskStart task) {
    _save_settings();
    _tasks.start(std::move(task));
}

void MainWindow::_task_started(const TaskStart& task) {
    if (task.fresh_log) log_edit->clear();
    // A new video's run takes the old article out of sight; taking one of its images again keeps it.
    if (!std::holds_alternative<ImageRetakeRequest>(task.request)) {
        _last_article.reset();
        article_preview->clear();
    }
    if (task.row) {
        result_tabs->setCurrentWidget(work_list_panel);
    } else {
        result_tabs->setCurrentIndex(0);
    }
    _last_output_dir.reset();
    current_progress->setValue(0);
    overall_progress->setValue(0);
    current_detail->setText("正在准备");
    overall_detail->setText("尚未开始");
    status_text->setText(task.status);
    _set_running(true);
}

void MainWindow::_ask_cancel() {
    if (!_tasks.busy() || !cancel_button->isEnabled()) return;
    if (ask(this, "取消任务", "确定要取消当前任务吗？已完成的部分会保留，再次开始时从这里继续。")) {
        _tasks.cancel();
    }
}

void MainWindow::_set_running(bool running) {
    if (running) {
        // The focus moves before its control is disabled, or Qt passes it on to the next control in the
        // chain, which is "清空": a Space typed afterwards would wipe the log.
        QWidget* focused = focusWidget();
        if (focused != cancel_button) _focus_before_run = focused;
        cancel_button->setEnabled(true);
        cancel_button->setFocus(Qt::OtherFocusReason);
    }
    download_button->setEnabled(!running);
    cancel_button->setEnabled(running);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             source_edit, local_button, directory_edit, browse_button, cookie_combo, single_button,
             collection_button, start_spin, limit_spin, article_check, model_settings_button,
             extractor_button}) {
        widget->setEnabled(!running);
    }
    _update_article_options();
    article_preview->set_busy(running);
    open_button->setEnabled(!running && _last_output_dir.has_value());
    transcript_button->setEnabled(!running && _last_transcript().has_value());
    if (!running) {
        QWidget* back =
            _focus_before_run && _focus_before_run->isEnabled() ? _focus_before_run.data() : download_button;
        back->setFocus(Qt::OtherFocusReason);
        _focus_before_run = nullptr;
    }
}

void MainWindow::_cancel_requested() {
    // The same reason as in _set_running: the focus must not fall from "取消" onto "清空".
    if (cancel_button->hasFocus()) log_edit->setFocus(Qt::OtherFocusReason);
    cancel_button->setEnabled(false);
    status_text->setText("正在取消");
    _append_log("[cancel] 等待当前操作安全停止");
}

void MainWindow::_task_finished(const TaskOutcome& outcome) {
    switch (outcome.end) {
        case TaskEnd::succeeded:
            _succeeded(*outcome.result);
            break;
        case TaskEnd::cancelled:
            _cancelled();
            break;
        case TaskEnd::failed:
            _failed(outcome.message);
            break;
        case TaskEnd::cookie_locked:
        case TaskEnd::cookie_unreadable:
            // A row of the list fails instead: nobody may be there to answer.
            if (outcome.row) {
                _append_log("[cookie] " + outcome.message);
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
        status_text->setText("配图已更新");
        _append_log(QString("[done] 第 %1 张配图已重新截取，文章已更新").arg(retake->image));
    } else if (result.article) {
        status_text->setText("文章已生成");
        _append_log(local ? "[done] 文字稿和图文文章处理完成"
                          : "[done] 视频、音频、文字稿和图文文章处理完成");
    } else if (result.failed > 0) {
        status_text->setText("部分完成");
        _append_log(QString("[done] 成功 %1，失败 %2，跳过 %3")
                        .arg(result.completed)
                        .arg(result.failed)
                        .arg(result.skipped));
    } else {
        status_text->setText("处理完成");
        _append_log(local ? "[done] 文字稿处理完成" : "[done] 视频、音频和文字稿处理完成");
    }
}

void MainWindow::_cancelled() {
    status_text->setText("已取消");
    current_detail->setText("任务已取消，可再次开始以继续");
    _append_log("[cancel] 任务已取消");
}

void MainWindow::_failed(const QString& message) {
    status_text->setText("处理失败");
    _append_log("[error] " + message);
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
    extractor_button->setToolTip(plain_tooltip("下载组件：" + summary));
}

void MainWindow::_show_extractor_dialog(bool update_now) {
    ExtractorDialog dialog(_extractor_summary, this);
    connect(&dialog, &ExtractorDialog::extractor_changed, this, &MainWindow::_set_extractor_summary);
    if (update_now) QTimer::singleShot(0, &dialog, &ExtractorDialog::_start_update);
    dialog.exec();
}

void MainWindow::_cookie_locked(const QString& message) {
    status_text->setText("Cookie 被占用");
    current_detail->setText("关闭对应浏览器后可以重试");
    _append_log("[cookie] " + message);
    warn(this, "浏览器 Cookie 被占用", message);
}

void MainWindow::_cookie_unreadable(const QString& message) {
    status_text->setText("无法读取 Cookie");
    current_detail->setText("可以不使用 Cookie 重试");
    _append_log("[cookie] " + message);
    if (!offer(this, "无法读取浏览器 Cookie", message, "不使用 Cookie 重试")) return;
    // Asked after the worker has signalled but possibly before its thread ended: retry once it has.
    QTimer::singleShot(0, this, [this] {
        _tasks.when_idle([this] {
            if (!_tasks.last()) return;
            TaskStart again = *_tasks.last();
            if (auto* download = std::get_if<DownloadRequest>(&again.request))
                download->cookies_from_browser.reset();
            again.fresh_log = true;
            cookie_combo->setCurrentIndex(0);
            _start_task(std::move(again));
        });
    });
}

void MainWindow::_append_log(const QString& message) {
    log_edit->appendPlainText(message);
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
        transcript_button->setEnabled(false);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(*path))) {
        warn(this, "无法打开文字稿", "没有找到可以打开文本文件的程序。文字稿位置：\n" + *path, true);
    }
}

}  // namespace clipwell::desktop
