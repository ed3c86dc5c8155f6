/*
 * Works through the saved rows one at a time on a task runner that the window's form also uses.
 * start() leads to _run_next(), which turns the next row into a request and hands it over; the
 * runner's finished signal brings the outcome to _row_ended(), and its idle signal schedules the
 * following row. _running says the list is being worked through, while _running_row names the row
 * the runner holds, so after stop() the second stays set until the outcome arrives. Changes to the
 * list go through _save() and are then announced with changed(); only progress values skip the
 * file.
 */
#include "apps/desktop/work_queue.h"

#include "apps/desktop/settings_folder.h"

#include <QTimer>
#include <algorithm>

#include "clipwell/acquisition/source.h"
#include "clipwell/download_service/article_steps.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"

namespace clipwell::desktop {

namespace fs = std::filesystem;
using clipwell::download_service::ArticleRequest;
using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;

namespace {

// The video's title as its task directory records it, once the run has named it.
std::string title_of(const WorkItem& item, const DownloadResult& result) {
    if (item.mode == DownloadMode::collection) return clipwell::path_to_utf8(result.output_dir.filename());
    if (item.mode == DownloadMode::local) return item.title;
    try {
        const clipwell::Json metadata =
            clipwell::read_json_file(result.output_dir / clipwell::METADATA_FILE_NAME);
        // A missing title leaves the row's own, just as an unreadable file does, so naming a row
        // can never turn a finished download into a failure.
        return metadata.value("title", item.title);
    } catch (const std::exception&) {
        return item.title;
    }
}

// The row's request; absent, with the reason in `problem`, when the row cannot run as it stands.
std::optional<DownloadRequest> item_request(const WorkItem& item, QString& problem) {
    DownloadRequest request{
        .mode = item.mode,
        .source = item.source,
        .output_dir = item.output_dir,
        .cookies_from_browser = item.cookies_from_browser,
        .start = item.start,
        .limit = item.limit,
        .transcribe = true,
    };
    // A row without an article leaves here before the model settings are read, so it runs even
    // when no key is set.
    if (!item.article) return request;
    ModelSettings model;
    try {
        model = load_model_settings();
    } catch (const clipwell::ClipwellError& error) {
        problem = QString::fromStdString(error.what());
        return std::nullopt;
    }
    // Tested before the runner is involved: the row fails at once instead of after a whole
    // download. The settings are asked for again for each row, not once per run.
    if (model.api_key.empty()) {
        problem = "缺少文章模型的 API Key：请在“文章模型设置”中填写后重试这一项。";
        return std::nullopt;
    }
    attach_article(request, *item.article, model);
    return request;
}

}  // namespace

void attach_article(DownloadRequest& request, const WorkArticle& article, const ModelSettings& model) {
    request.article = ArticleRequest{
        .config = article_config(model),
        .images = article.images,
        .category = article.category,
        .tags = article.tags,
    };
    if (request.mode == DownloadMode::local) request.article->screenshot_source = request.source_path();
}

WorkQueue::WorkQueue(TaskRunner& runner, std::function<fs::path()> list_file, QObject* parent)
    : QObject(parent), _runner(runner), _list_file(std::move(list_file)) {
    connect(&_runner, &TaskRunner::finished, this, &WorkQueue::_task_finished);
    // A collection's row counts its episodes; a video's its own progress.
    connect(&_runner, &TaskRunner::current_progress, this, [this](int value) { _progress(false, value); });
    connect(&_runner, &TaskRunner::overall_progress, this, [this](int value) { _progress(true, value); });
    // The next row starts from the event loop, after the runner has finished announcing that it is
    // idle. By then stop() or close() may have been called, so _run_next() tests the flags again.
    connect(&_runner, &TaskRunner::idle, this, [this] {
        if (_running) QTimer::singleShot(0, this, &WorkQueue::_run_next);
    });
}

ListLoad WorkQueue::load() {
    ListLoad load;
    fs::path path;
    try {
        // The path is stored before the file is read, so the handler can tell the two failures
        // apart: an empty path means there is no file to keep a copy of.
        path = _list_file();
        _list = load_work_list(path);
    } catch (const clipwell::ClipwellError& error) {
        QString told = QString::fromStdString(error.what());
        // Kept beside under another name: the next save would otherwise replace what may still be read by
        // hand.
        if (const auto kept = path.empty() ? std::nullopt : keep_broken_copy(path))
            told += "。原文件已改名为 " + QString::fromStdString(clipwell::path_to_utf8(*kept)) +
                    " 保留，列表从空开始。";
        load.problem = told;
    }
    // The copy shows whether marking changed anything; a list that comes through unchanged is not
    // written back.
    const WorkList before = _list;
    mark_interrupted(_list);
    if (!(before == _list)) _save();
    for (const WorkItem& item : _list.items) load.unfinished += !ended(item.state);
    emit changed();
    return load;
}

const WorkItem* WorkQueue::find(int id) const {
    return find_item(_list, id);
}

bool WorkQueue::has_waiting() const {
    return next_to_run(_list) != nullptr;
}

bool WorkQueue::needs_article_key() const {
    return std::any_of(_list.items.begin(), _list.items.end(),
                       [](const WorkItem& item) { return item.article && !ended(item.state); });
}

int WorkQueue::add(std::vector<WorkItem> items) {
    const int added = add_items(_list, std::move(items));
    _save();
    emit changed();
    return added;
}

bool WorkQueue::start() {
    if (_running || _closing || !has_waiting()) return false;
    _running = true;
    // Counts begin at zero with each start, so finished() reports this run alone, not rows that
    // ended in earlier ones.
    _counts = {};
    emit changed();
    // A task of the form that is still running goes first; the list follows it.
    _runner.when_idle([this] { _run_next(); });
    return true;
}

void WorkQueue::stop() {
    if (!_running) return;
    // Cleared before the cancel, because _task_finished() reads it to choose between interrupted
    // and cancelled. In the other order, a runner that reported back at once would leave the row
    // cancelled, and it would not resume with the list.
    _running = false;
    cancel_running_row();
    emit changed();
}

void WorkQueue::cancel_running_row() {
    // Without this test the call would also cancel a task of the form, since both share the
    // runner.
    if (_running_row) _runner.cancel();
}

void WorkQueue::close() {
    _closing = true;
    cancel_running_row();
}

void WorkQueue::remove(const QList<int>& ids) {
    // Chosen rows whose state does not allow removal stay without a message. Erasing moves the
    // rows behind, so a WorkItem pointer must not be kept across this call; ids remain valid.
    std::erase_if(_list.items,
                  [&](const WorkItem& item) { return ids.contains(item.id) && removable(item.state); });
    _save();
    emit changed();
}

bool WorkQueue::retry(const QList<int>& ids) {
    bool any = false;
    for (WorkItem& item : _list.items) {
        if (!ids.contains(item.id) || !retryable(item.state)) continue;
        // An interrupted row keeps its state: it already runs again, and resumes where it stopped.
        if (item.state != WorkState::interrupted) item.state = WorkState::waiting;
        item.message.clear();
        item.progress = 0;
        any = true;
    }
    // With nothing changed there is nothing to write or announce.
    if (!any) return false;
    _save();
    emit changed();
    return true;
}

QList<int> WorkQueue::failed_rows() const {
    QList<int> failed;
    for (const WorkItem& item : _list.items) {
        if (item.state == WorkState::failed) failed << item.id;
    }
    return failed;
}

void WorkQueue::_run_next() {
    // One idle moment can lead here twice, through start()'s when_idle callback and through the
    // idle signal. The first call occupies the runner, or ends the run by clearing _running; the
    // second then returns here, so no row starts twice and finished() is sent once.
    if (!_running || _closing || _runner.busy()) return;
    WorkItem* item = next_to_run(_list);
    if (!item) {
        _running = false;
        emit changed();
        emit finished(_counts);
        return;
    }
    QString problem;
    std::optional<DownloadRequest> request = item_request(*item, problem);
    if (!request) {
        _row_ended(item->id, WorkState::failed, problem, std::nullopt);
        // The runner never saw this row and will send no idle signal for it, so the next step is
        // scheduled by hand. Going through the event loop also keeps a long series of such rows
        // from nesting one call inside another.
        QTimer::singleShot(0, this, &WorkQueue::_run_next);
        return;
    }
    item->state = WorkState::running;
    item->progress = 0;
    item->message.clear();
    _running_row = item->id;
    // Written as running before the work begins: if the program dies midway, load() finds that
    // state in the file and passes it to mark_interrupted().
    _save();
    emit changed();
    _announce_position(item->id);
    const QString title = QString::fromStdString(shown_title(*item));
    emit log_line(QString("[list] 开始：%1").arg(title));
    _runner.start(TaskStart{
        .request = std::move(*request), .status = "任务列表：" + title, .fresh_log = false, .row = item->id});
}

void WorkQueue::_task_finished(const TaskOutcome& outcome) {
    // Tasks of the form carry no row id; their outcomes are not the list's concern.
    if (!outcome.row) return;
    const int id = *outcome.row;
    switch (outcome.end) {
        case TaskEnd::succeeded:
            _row_ended(id, WorkState::succeeded, "", outcome.result);
            break;
        case TaskEnd::cancelled:
            // Stopped by closing the window or by "停止": it resumes with the list; else the person cancelled
            // it.
            _row_ended(id, _closing || !_running ? WorkState::interrupted : WorkState::cancelled, "",
                       std::nullopt);
            break;
        case TaskEnd::cookie_locked:
        case TaskEnd::cookie_unreadable:
            // Nobody may be there to answer a question: a cookie problem fails the row, and the list goes on.
            _row_ended(id, WorkState::failed,
                       outcome.message + "可以在“Cookie 来源”中改选后重新加入，或选“不使用”。", std::nullopt);
            break;
        case TaskEnd::failed:
            _row_ended(id, WorkState::failed, outcome.message, std::nullopt);
            break;
    }
}

void WorkQueue::_progress(bool collection_bar, int value) {
    if (!_running_row) return;
    WorkItem* item = _item(*_running_row);
    // Both bars report during a run, and only the one that fits the row's mode passes. For a
    // collection, the bar of the current task would fall back with each new episode, so it is
    // dropped in favour of the overall one.
    if (!item || (item->mode == DownloadMode::collection) != collection_bar) return;
    item->progress = value;
    emit row_progress(item->id, value);
}

void WorkQueue::_row_ended(int id, WorkState state, const QString& message,
                           const std::optional<DownloadResult>& result) {
    // Reset before the lookup, so the queue lets go of the row even if it is no longer in the
    // list. A row that failed before starting was never the running row, and the comparison leaves
    // the field alone.
    if (_running_row == id) _running_row.reset();
    WorkItem* item = _item(id);
    if (!item) return;
    item->state = state;
    item->message = message.toStdString();
    // Only success passes a result; the other endings keep the title, progress and files the row
    // had.
    if (result) {
        item->progress = 100;
        item->title = title_of(*item, *result);
        item->result_dir = result->output_dir;
        item->article_file = result->article;
    }
    // Each comparison adds 0 or 1. An interrupted row adds to none of the three, as it has yet to
    // end.
    _counts.succeeded += state == WorkState::succeeded;
    _counts.failed += state == WorkState::failed;
    _counts.cancelled += state == WorkState::cancelled;
    if (state == WorkState::failed)
        emit log_line("[list] 失败：" + QString::fromStdString(shown_title(*item)));
    _save();
    emit changed();
}

// Place is the row's position in the whole list, and the percentage includes rows ended in earlier
// runs. With 500 rows, the 12th starting, 11 ended and 3 of those failed, 11 * 100 / 500 gives 2
// percent and the text reads "第 12/500 项 · 失败 3".
void WorkQueue::_announce_position(int id) {
    int place = 0, failed = 0, done = 0;
    const int rows = static_cast<int>(_list.items.size());
    for (int index = 0; index < rows; ++index) {
        const WorkItem& item = _list.items[static_cast<std::size_t>(index)];
        if (item.id == id) place = index + 1;
        failed += item.state == WorkState::failed;
        done += ended(item.state);
    }
    QString text = QString("第 %1/%2 项").arg(place).arg(rows);
    if (failed > 0) text += QString(" · 失败 %1").arg(failed);
    emit position(rows > 0 ? done * 100 / rows : 0, text);
}

// A failed write is logged and the run goes on with the list in memory; as each save writes the
// whole list, a later one that succeeds makes up for it. The path is asked for every time.
void WorkQueue::_save() {
    try {
        save_work_list(_list_file(), _list);
    } catch (const std::exception& error) {
        emit log_line("[list] 无法保存任务列表：" + QString::fromStdString(error.what()));
    }
}

}  // namespace clipwell::desktop
