#include "apps/desktop/main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "apps/desktop/message_boxes.h"
#include "apps/desktop/model_settings.h"
#include "apps/desktop/settings_folder.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/download_service/source_hints.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"

// The work list's side of the window: rows added from several addresses or files, run one by one on the
// window's one worker, kept in the list file after every change of state.
namespace clipwell::desktop {

namespace fs = std::filesystem;
using clipwell::download_service::ArticleRequest;
using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;

namespace {

// The mode an address needs, where the form's mode cannot be right for it.
DownloadMode mode_for(DownloadMode form_mode, const std::string& address) {
    const auto hint = clipwell::download_service::source_hint(form_mode, address);
    if (hint == std::optional<std::string>(clipwell::download_service::COLLECTION_IN_SINGLE_MODE_HINT))
        return DownloadMode::collection;
    if (hint == std::optional<std::string>(clipwell::download_service::VIDEO_IN_COLLECTION_MODE_HINT))
        return DownloadMode::single;
    return form_mode;
}

// The video's title as its task directory records it, once the run has named it.
std::string title_of(const WorkItem& item, const DownloadResult& result) {
    if (item.mode == DownloadMode::collection) return clipwell::path_to_utf8(result.output_dir.filename());
    if (item.mode == DownloadMode::local) return item.title;
    try {
        const clipwell::Json metadata =
            clipwell::read_json_file(result.output_dir / clipwell::METADATA_FILE_NAME);
        return metadata.value("title", item.title);
    } catch (const std::exception&) {
        return item.title;
    }
}

QString qt_text(const fs::path& path) {
    return QString::fromStdString(clipwell::path_to_utf8(path));
}

}  // namespace

void MainWindow::_build_work_list() {
    work_list_panel = new WorkListPanel;
    result_tabs->addTab(work_list_panel, "任务列表");
    connect(work_list_panel, &WorkListPanel::start_requested, this, &MainWindow::_start_list);
    connect(work_list_panel, &WorkListPanel::stop_requested, this, &MainWindow::_stop_list);
    connect(work_list_panel, &WorkListPanel::cancel_requested, this, [this] {
        if (running_item) _cancel_download();
    });
    connect(work_list_panel, &WorkListPanel::remove_requested, this, &MainWindow::_remove_items);
    connect(work_list_panel, &WorkListPanel::retry_requested, this, &MainWindow::_retry_items);
    connect(work_list_panel, &WorkListPanel::retry_failed_requested, this, [this] {
        QList<int> failed;
        for (const WorkItem& item : work_list.items) {
            if (item.state == WorkState::failed) failed << item.id;
        }
        _retry_items(failed);
    });
    connect(work_list_panel, &WorkListPanel::open_requested, this, &MainWindow::_open_item);
    // After the form and the result tabs, in the order the page shows them.
    QWidget* order[] = {article_preview->copy_markdown_button, work_list_panel->tree,
                        work_list_panel->start_button,         work_list_panel->cancel_button,
                        work_list_panel->remove_button,        work_list_panel->retry_button,
                        work_list_panel->retry_failed_button,  work_list_panel->open_button};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    for (QPushButton* button : work_list_panel->findChildren<QPushButton*>())
        button->installEventFilter(this);
    // A paste (or a drop) of several addresses into the field becomes rows; typing never adds more than one
    // character at a time, so an address being typed stays in the field.
    connect(source_edit->document(), &QTextDocument::contentsChange, this, [this](int, int, int added) {
        if (added > 1) QTimer::singleShot(0, this, &MainWindow::_take_several_from_field);
    });
    _load_work_list();
}

void MainWindow::_load_work_list() {
    sweep_settings_folder();
    fs::path path;
    try {
        path = work_list_path();
        work_list = load_work_list(path);
    } catch (const clipwell::ClipwellError& error) {
        QString told = QString::fromStdString(error.what());
        // Kept beside under another name: the next save would otherwise replace what may still be read by
        // hand.
        if (const auto kept = path.empty() ? std::nullopt : keep_broken_copy(path))
            told += "。原文件已改名为 " + qt_text(*kept) + " 保留，列表从空开始。";
        status_text->setText("任务列表无法读取，已从空列表开始");
        _append_log("[list] " + told);
    }
    WorkList before = work_list;
    mark_interrupted(work_list);
    if (!(before == work_list)) _save_work_list();
    _show_work_list();
    int left = 0;
    for (const WorkItem& item : work_list.items) left += !ended(item.state);
    if (left > 0) {
        status_text->setText(
            QString("上次的任务列表还有 %1 项未完成，按“开始”继续（已中断的项从中断处继续）").arg(left));
        result_tabs->setCurrentWidget(work_list_panel);
    }
}

void MainWindow::_save_work_list() {
    try {
        save_work_list(work_list_path(), work_list);
    } catch (const std::exception& error) {
        _append_log("[list] 无法保存任务列表：" + QString::fromStdString(error.what()));
    }
}

void MainWindow::_show_work_list() {
    work_list_panel->show_list(work_list, list_running);
    const int index = result_tabs->indexOf(work_list_panel);
    const auto count = work_list.items.size();
    result_tabs->setTabText(index, count == 0 ? QString("任务列表") : QString("任务列表 (%1)").arg(count));
}

// The form's choices for rows of `mode`: folder (checked), cookie source, collection range and article.
std::optional<WorkItem> MainWindow::_form_item(DownloadMode mode) {
    const std::optional<QString> directory = _checked_directory();
    if (!directory) return std::nullopt;
    const QString cookie = cookie_combo->currentData().toString();
    WorkItem item{
        .mode = mode,
        .output_dir = clipwell::path_from_utf8(directory->toStdString()),
        .cookies_from_browser = cookie.isEmpty() ? std::nullopt : std::optional(cookie.toStdString()),
    };
    if (mode == DownloadMode::collection && _mode() == DownloadMode::collection) {
        item.start = start_spin->value();
        if (limit_spin->value() != 0) item.limit = limit_spin->value();
    }
    if (_article_wanted(mode)) {
        // Asked now, while the person is here: a missing key is offered before anything is queued.
        std::optional<FormArticle> form = _article_request();
        if (!form) return std::nullopt;
        item.article = std::move(form->article);
    }
    return item;
}

void MainWindow::_queue(std::vector<WorkItem> items, qsizetype offered) {
    const int added = add_items(work_list, std::move(items));
    _save_work_list();
    _show_work_list();
    result_tabs->setCurrentWidget(work_list_panel);
    QString told = added > 0 ? QString("已加入任务列表 %1 项").arg(added) : QString("没有加入新的项");
    if (added < offered) told += QString("（%1 项与列表中未完成的项重复，没有再加入）").arg(offered - added);
    status_text->setText(told + (list_running ? "，会依次处理" : "，按“开始”依次处理"));
}

bool MainWindow::_add_addresses(const QString& text) {
    const std::vector<std::string> addresses = clipwell::video_addresses_in(text.toStdString());
    if (addresses.size() < 2) return false;
    std::optional<WorkItem> single, collection;
    std::vector<WorkItem> items;
    for (const std::string& address : addresses) {
        const DownloadMode mode = mode_for(_mode(), address);
        std::optional<WorkItem>& form = mode == DownloadMode::collection ? collection : single;
        if (!form && !(form = _form_item(mode))) return true;
        WorkItem item = *form;
        item.source = address;
        items.push_back(std::move(item));
    }
    source_edit->clear();
    _queue(std::move(items), static_cast<qsizetype>(addresses.size()));
    return true;
}

bool MainWindow::_add_files(const QStringList& paths) {
    if (paths.size() < 2) return false;
    const std::optional<WorkItem> form = _form_item(DownloadMode::local);
    if (!form) return true;
    std::vector<WorkItem> items;
    for (const QString& path : paths) {
        WorkItem item = *form;
        item.source = QFileInfo(path).absoluteFilePath().toStdString();
        items.push_back(std::move(item));
    }
    _queue(std::move(items), paths.size());
    return true;
}

void MainWindow::_take_several_from_field() {
    if (thread) return;
    const QString text = source_edit->toPlainText();
    if (clipwell::video_addresses_in(text.toStdString()).size() >= 2) _add_addresses(text);
}

bool MainWindow::_start_from_form_or_list() {
    const QString text = source_edit->toPlainText().trimmed();
    if (clipwell::video_addresses_in(text.toStdString()).size() >= 2) {
        if (_add_addresses(text) && source_edit->toPlainText().isEmpty()) _start_list();
        return true;
    }
    if (text.isEmpty() && next_to_run(work_list)) {
        _start_list();
        return true;
    }
    return false;
}

// Rows that make an article need the model's key; it is asked for before the person leaves the list alone.
bool MainWindow::_article_key_ready() {
    const bool needed = std::any_of(work_list.items.begin(), work_list.items.end(),
                                    [](const WorkItem& item) { return item.article && !ended(item.state); });
    if (!needed) return true;
    try {
        if (!load_model_settings().api_key.empty()) return true;
    } catch (const clipwell::ClipwellError& error) {
        warn(this, "文章模型设置不可用", QString::fromStdString(error.what()), true);
        return false;
    }
    const QString text =
        "列表中有要生成图文文章的项，需要文章模型的 API Key，现在还没有填写。填写并保存后列表开始处理。";
    if (!offer(this, "缺少文章模型 API Key", text, "填写 API Key") || !edit_model_settings(this))
        return false;
    try {
        return !load_model_settings().api_key.empty();
    } catch (const clipwell::ClipwellError&) {
        return false;
    }
}

void MainWindow::_start_list() {
    if (list_running || !next_to_run(work_list) || !_article_key_ready()) return;
    list_running = true;
    _list_succeeded = 0;
    _list_failed = 0;
    _list_cancelled = 0;
    log_edit->clear();
    _show_work_list();
    // A task of the form that is still running goes first; the list follows it. Its thread object goes only
    // after the window has taken its end, whereas its end may already be on its way by now.
    if (thread) {
        connect(
            thread, &QObject::destroyed, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::_run_next_item); }, Qt::SingleShotConnection);
        return;
    }
    _run_next_item();
}

void MainWindow::_stop_list() {
    if (!list_running) return;
    list_running = false;
    if (running_item) _cancel_download();
    status_text->setText("任务列表已停止，按“开始”继续");
    _show_work_list();
}

std::optional<DownloadRequest> MainWindow::_item_request(const WorkItem& item, QString& problem) {
    DownloadRequest request{
        .mode = item.mode,
        .source = item.source,
        .output_dir = item.output_dir,
        .cookies_from_browser = item.cookies_from_browser,
        .start = item.start,
        .limit = item.limit,
        .transcribe = true,
    };
    if (!item.article) return request;
    ModelSettings model;
    try {
        model = load_model_settings();
    } catch (const clipwell::ClipwellError& error) {
        problem = QString::fromStdString(error.what());
        return std::nullopt;
    }
    if (model.api_key.empty()) {
        problem = "缺少文章模型的 API Key：请在“文章模型设置”中填写后重试这一项。";
        return std::nullopt;
    }
    attach_article(request, *item.article, model);
    return request;
}

void MainWindow::_run_next_item() {
    if (!list_running || _closing || thread) return;
    WorkItem* item = next_to_run(work_list);
    if (!item) {
        _finish_list();
        return;
    }
    QString problem;
    std::optional<DownloadRequest> request = _item_request(*item, problem);
    if (!request) {
        _item_ended(item->id, WorkState::failed, problem, std::nullopt);
        QTimer::singleShot(0, this, &MainWindow::_run_next_item);
        return;
    }
    const int id = item->id;
    const bool collection = item->mode == DownloadMode::collection;
    item->state = WorkState::running;
    item->progress = 0;
    item->message.clear();
    running_item = id;
    _save_work_list();
    _show_work_list();
    const QString title = QString::fromStdString(shown_title(*item));
    _append_log(QString("[list] 开始：%1").arg(title));
    _start_task(std::move(*request), "任务列表：" + title, false,
                [this, id, collection] { _connect_item_worker(id, collection); });
    result_tabs->setCurrentWidget(work_list_panel);
}

void MainWindow::_connect_item_worker(int id, bool collection) {
    // Nobody may be there to answer a question: a cookie problem fails the row, and the list goes on.
    disconnect(worker, &DownloadWorker::browser_cookie_locked, this, &MainWindow::_browser_cookie_locked);
    disconnect(worker, &DownloadWorker::browser_cookie_unreadable, this,
               &MainWindow::_browser_cookie_unreadable);
    const auto cookie_failed = [this, id](const QString& message) {
        _append_log("[cookie] " + message);
        _item_ended(id, WorkState::failed, message + "可以在“Cookie 来源”中改选后重新加入，或选“不使用”。",
                    std::nullopt);
    };
    connect(worker, &DownloadWorker::browser_cookie_locked, this, cookie_failed);
    connect(worker, &DownloadWorker::browser_cookie_unreadable, this, cookie_failed);
    connect(worker, &DownloadWorker::failed, this, [this, id](const QString& message) {
        _item_ended(id, WorkState::failed, message, std::nullopt);
    });
    connect(worker, &DownloadWorker::cancelled, this, [this, id] {
        // Stopped by closing the window or by "停止": it resumes with the list; else the person cancelled it.
        const bool interrupted = _closing || !list_running;
        _item_ended(id, interrupted ? WorkState::interrupted : WorkState::cancelled, "", std::nullopt);
    });
    connect(worker, &DownloadWorker::succeeded, this,
            [this, id](const DownloadResult& result) { _item_ended(id, WorkState::succeeded, "", result); });
    // A collection's row counts its episodes; a video's its own progress.
    connect(worker, collection ? &DownloadWorker::overall_progress : &DownloadWorker::current_progress, this,
            [this, id](int value, const QString&) {
                if (WorkItem* item = find_item(work_list, id)) item->progress = value;
                work_list_panel->show_progress(id, value);
            });
    connect(thread, &QThread::finished, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::_run_next_item); });
}

void MainWindow::_item_ended(int id, WorkState state, const QString& message,
                             const std::optional<DownloadResult>& result) {
    if (running_item == id) running_item.reset();
    WorkItem* item = find_item(work_list, id);
    if (!item) return;
    item->state = state;
    item->message = message.toStdString();
    if (result) {
        item->progress = 100;
        item->title = title_of(*item, *result);
        item->result_dir = result->output_dir;
        item->article_file = result->article;
    }
    _list_succeeded += state == WorkState::succeeded;
    _list_failed += state == WorkState::failed;
    _list_cancelled += state == WorkState::cancelled;
    if (state == WorkState::failed) _append_log("[list] 失败：" + QString::fromStdString(shown_title(*item)));
    _save_work_list();
    _show_work_list();
}

void MainWindow::_finish_list() {
    list_running = false;
    QString told = QString("任务列表处理完毕：成功 %1 项，失败 %2 项").arg(_list_succeeded).arg(_list_failed);
    if (_list_cancelled > 0) told += QString("，取消 %1 项").arg(_list_cancelled);
    if (_list_failed > 0) told += "。把鼠标停在失败的项上可以看到原因，可以点“重试全部失败项”再试";
    status_text->setText(told);
    _append_log("[list] " + told);
    _show_work_list();
    if (!isActiveWindow()) QApplication::alert(this);
}

void MainWindow::_remove_items(const QList<int>& ids) {
    std::erase_if(work_list.items,
                  [&](const WorkItem& item) { return ids.contains(item.id) && removable(item.state); });
    _save_work_list();
    _show_work_list();
}

void MainWindow::_retry_items(const QList<int>& ids) {
    bool any = false;
    for (WorkItem& item : work_list.items) {
        if (!ids.contains(item.id) || !retryable(item.state)) continue;
        // An interrupted row keeps its state: it already runs again, and resumes where it stopped.
        if (item.state != WorkState::interrupted) item.state = WorkState::waiting;
        item.message.clear();
        item.progress = 0;
        any = true;
    }
    if (!any) return;
    _save_work_list();
    _show_work_list();
    if (!list_running && !thread) _start_list();
}

void MainWindow::_open_item(int id, OpenTarget target) {
    const WorkItem* item = find_item(work_list, id);
    if (!item || item->state != WorkState::succeeded || !item->result_dir) return;
    const fs::path transcript = *item->result_dir / "transcript.txt";
    fs::path path = *item->result_dir;
    std::error_code ignored;
    if (target == OpenTarget::article || (target == OpenTarget::best && item->article_file &&
                                          fs::is_regular_file(*item->article_file, ignored))) {
        if (item->article_file) path = *item->article_file;
    } else if (target == OpenTarget::transcript ||
               (target == OpenTarget::best && fs::is_regular_file(transcript, ignored))) {
        path = transcript;
    }
    const QString shown = QDir::toNativeSeparators(qt_text(path));
    if (!fs::exists(path, ignored)) {
        warn(this, "无法打开", "文件或目录已不存在，可能已被移动或删除：\n" + shown, true);
        return;
    }
    if (!path_to_open(*item, path))
        return warn(this, "无法打开",
                    "这个位置不在任务的保存目录中，或不是任务写出的文件，不会打开：\n" + shown, true);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qt_text(path)))) {
        warn(this, "无法打开", "没有找到可以打开它的程序。位置：\n" + shown, true);
    }
}

}  // namespace clipwell::desktop
