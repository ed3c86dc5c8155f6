/*
 * Turns pasted addresses and chosen files into rows of the work queue, and ties the list panel,
 * the queue and the run panel together. Several addresses or files become copies of a template
 * filled from the form, which _queue hands to the queue together with the number offered. The
 * queue is started in one place, _start_list, once rows are waiting and any article key they need
 * is stored. From then on the queue reports by signals, which redraw the panel, the tab's title
 * and the status. _build_work_list makes those connections and loads the stored list, so it comes
 * before the rest.
 */
#include "apps/desktop/main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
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
using clipwell::download_service::DownloadMode;

namespace {

// The mode an address needs, where the form's mode cannot be right for it.
DownloadMode mode_for(DownloadMode form_mode, const std::string& address) {
    // The choice rests on comparing the hint's text with two constants: no hint, or one worded
    // otherwise, keeps the form's mode. If the form is on single and the hint equals
    // COLLECTION_IN_SINGLE_MODE_HINT, the address gets a collection row.
    const auto hint = clipwell::download_service::source_hint(form_mode, address);
    if (hint == std::optional<std::string>(clipwell::download_service::COLLECTION_IN_SINGLE_MODE_HINT))
        return DownloadMode::collection;
    if (hint == std::optional<std::string>(clipwell::download_service::VIDEO_IN_COLLECTION_MODE_HINT))
        return DownloadMode::single;
    return form_mode;
}

QString qt_text(const fs::path& path) {
    return QString::fromStdString(clipwell::path_to_utf8(path));
}

}  // namespace

void MainWindow::_build_work_list() {
    connect(_list_panel, &WorkListPanel::start_requested, this, &MainWindow::_start_list);
    connect(_list_panel, &WorkListPanel::stop_requested, this, [this] {
        if (!_work.running()) return;
        _work.stop();
        _run->set_status("任务列表已停止，按“开始”继续");
    });
    connect(_list_panel, &WorkListPanel::cancel_requested, &_work, &WorkQueue::cancel_running_row);
    connect(_list_panel, &WorkListPanel::remove_requested, &_work, &WorkQueue::remove);
    connect(_list_panel, &WorkListPanel::retry_requested, this, &MainWindow::_retry_items);
    connect(_list_panel, &WorkListPanel::retry_failed_requested, this,
            [this] { _retry_items(_work.failed_rows()); });
    connect(_list_panel, &WorkListPanel::open_requested, this, &MainWindow::_open_item);
    // Connected before the load at the end, so that a change signalled during loading already
    // reaches the panel.
    connect(&_work, &WorkQueue::changed, this, &MainWindow::_show_work_list);
    connect(&_work, &WorkQueue::row_progress, _list_panel, &WorkListPanel::show_progress);
    connect(&_work, &WorkQueue::position, _run, &RunPanel::show_list_position);
    connect(&_work, &WorkQueue::log_line, _run, &RunPanel::append_log);
    connect(&_work, &WorkQueue::finished, this, &MainWindow::_list_finished);
    // The buttons are looked up once, here: one added to the panel later would go without the
    // window's event filter.
    for (QPushButton* button : _list_panel->findChildren<QPushButton*>()) button->installEventFilter(this);
    // What a killed save left behind goes before anything in the folder is read.
    sweep_settings_folder();
    _show_load(_work.load());
}

void MainWindow::_show_load(const ListLoad& load) {
    // Both checks run. When a load reports a problem and unfinished rows as well, the second
    // status replaces the first, and the problem remains readable in the log.
    if (load.problem) {
        _run->set_status("任务列表无法读取，已从空列表开始");
        _run->append_log("[list] " + *load.problem);
    }
    if (load.unfinished > 0) {
        _run->set_status(QString("上次的任务列表还有 %1 项未完成，按“开始”继续（已中断的项从中断处继续）")
                             .arg(load.unfinished));
        _result_tabs->setCurrentWidget(_list_panel);
    }
}

void MainWindow::_show_work_list() {
    _list_panel->show_list(_work.list(), _work.running());
    // Reached on each change while the queue stands still, not just at the end of a run, so
    // end_list has to bear repeated calls.
    if (!_work.running()) _run->end_list();
    const int index = _result_tabs->indexOf(_list_panel);
    const auto count = _work.list().items.size();
    _result_tabs->setTabText(index, count == 0 ? QString("任务列表") : QString("任务列表 (%1)").arg(count));
}

// `offered` is the number of rows before the queue turned duplicates away: 5 offered and 3 added
// tells of 3 new rows and 2 repeats.
void MainWindow::_queue(std::vector<WorkItem> items, qsizetype offered) {
    const int added = _work.add(std::move(items));
    _result_tabs->setCurrentWidget(_list_panel);
    QString told = added > 0 ? QString("已加入任务列表 %1 项").arg(added) : QString("没有加入新的项");
    if (added < offered) told += QString("（%1 项与列表中未完成的项重复，没有再加入）").arg(offered - added);
    _run->set_status(told + (_work.running() ? "，会依次处理" : "，按“开始”依次处理"));
}

// True means the text was dealt with here, not that rows were added. False, for fewer than two
// addresses, leaves the text to the caller.
bool MainWindow::_add_addresses(const QString& text) {
    const std::vector<std::string> addresses = clipwell::video_addresses_in(text.toStdString());
    if (addresses.size() < 2) return false;
    std::optional<WorkItem> single, collection;
    std::vector<WorkItem> items;
    for (const std::string& address : addresses) {
        const DownloadMode mode = mode_for(_form->mode(), address);
        std::optional<WorkItem>& form = mode == DownloadMode::collection ? collection : single;
        // A template is asked of the form once per kind and then copied. If the form gives none,
        // the whole batch is dropped before the field is cleared, so the text stays there to be
        // corrected.
        if (!form && !(form = _form->row_template(mode))) return true;
        WorkItem item = *form;
        item.source = address;
        items.push_back(std::move(item));
    }
    _form->clear_source();
    _queue(std::move(items), static_cast<qsizetype>(addresses.size()));
    return true;
}

bool MainWindow::_add_files(const QStringList& paths) {
    if (paths.isEmpty()) return false;
    const std::optional<WorkItem> form = _form->row_template(DownloadMode::local);
    if (!form) return true;
    std::vector<WorkItem> items;
    for (const QString& path : paths) {
        WorkItem item = *form;
        // Made absolute because the row is kept in the list file and may run in a later session
        // with another working directory.
        item.source = QFileInfo(path).absoluteFilePath().toStdString();
        items.push_back(std::move(item));
    }
    _queue(std::move(items), paths.size());
    return true;
}

void MainWindow::open_files(const QStringList& paths) {
    // A single file runs at once as a task of its own when nothing else does; several files, or
    // one arriving during a task, become rows.
    if (paths.size() == 1 && !_tasks.busy()) {
        _start_local_transcription(paths.front());
    } else if (_add_files(paths)) {
        _start_list();
    }
}

void MainWindow::take_text(const QString& text) {
    if (_add_addresses(text)) return;
    // One address goes to the field, which a running task holds: it waits for the task's end.
    _tasks.when_idle([this, text = text.trimmed()] { _form->set_source_text(text); });
}

void MainWindow::_take_several_from_field() {
    if (_tasks.busy()) return;
    const QString text = _form->source_text();
    if (clipwell::video_addresses_in(text.toStdString()).size() >= 2) _add_addresses(text);
}

// True tells _start_download that the press has been used up; false lets it submit the form.
bool MainWindow::_start_from_form_or_list() {
    const QString text = _form->source_text().trimmed();
    if (clipwell::video_addresses_in(text.toStdString()).size() >= 2) {
        // _add_addresses also returns true when the form refused a template. The emptied field is
        // what shows that the rows were really queued.
        if (_add_addresses(text) && _form->source_text().isEmpty()) _start_list();
        return true;
    }
    // With nothing in the field, the start button resumes the waiting rows.
    if (text.isEmpty() && _work.has_waiting()) {
        _start_list();
        return true;
    }
    return false;
}

// Rows that make an article need the model's key; it is asked for before the person leaves the list alone.
bool MainWindow::_article_key_ready() {
    if (!_work.needs_article_key()) return true;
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
        // Read again after the dialog was accepted, because settings with an empty key can be
        // saved too.
        return !load_model_settings().api_key.empty();
    } catch (const clipwell::ClipwellError&) {
        return false;
    }
}

void MainWindow::_start_list() {
    // The key check stands last because it may open dialogs, which a running list or one with
    // nothing waiting must not cause.
    if (_work.running() || !_work.has_waiting() || !_article_key_ready()) return;
    _run->clear_log();
    _work.start();
}

void MainWindow::_list_finished(const ListCounts& counts) {
    QString told =
        QString("任务列表处理完毕：成功 %1 项，失败 %2 项").arg(counts.succeeded).arg(counts.failed);
    if (counts.cancelled > 0) told += QString("，取消 %1 项").arg(counts.cancelled);
    if (counts.failed > 0) told += "。把鼠标停在失败的项上可以看到原因，可以点“重试全部失败项”再试";
    _run->set_status(told);
    _run->append_log("[list] " + told);
    if (!isActiveWindow()) QApplication::alert(this);
}

void MainWindow::_retry_items(const QList<int>& ids) {
    // The retry comes first in the condition, so the rows go back to the queue even during a task;
    // only the start is held back.
    if (_work.retry(ids) && !_work.running() && !_tasks.busy()) _start_list();
}

void MainWindow::_open_item(int id, OpenTarget target) {
    const WorkItem* item = _work.find(id);
    if (!item || item->state != WorkState::succeeded || !item->result_dir) return;
    const fs::path transcript = *item->result_dir / "transcript.txt";
    // The result folder is the fallback. For `best`, an existing article file wins, then an
    // existing transcript, then the folder. An explicit article target takes the recorded file
    // unchecked, so a deleted one ends in the warning below; with no file recorded it opens the
    // folder.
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
    // Asked after the existence check, so that a moved file is reported as gone and not as lying
    // outside the task's folder.
    if (!path_to_open(*item, path))
        return warn(this, "无法打开",
                    "这个位置不在任务的保存目录中，或不是任务写出的文件，不会打开：\n" + shown, true);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qt_text(path)))) {
        warn(this, "无法打开", "没有找到可以打开它的程序。位置：\n" + shown, true);
    }
}

}  // namespace clipwell::desktop
