#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "apps/desktop/model_settings.h"
#include "apps/desktop/task_runner.h"
#include "apps/desktop/work_list.h"

namespace clipwell::desktop {

// The article `article` asks for, with `model`'s configuration, put into `request`; a local file gives its
// own pictures. The form and the work list both start their runs through it.
void attach_article(clipwell::download_service::DownloadRequest& request, const WorkArticle& article,
                    const ModelSettings& model);

// What loading the list file found.
struct ListLoad {
    std::optional<QString> problem;  // why the file could not be read (the list then starts empty)
    int unfinished = 0;              // rows still to run
};

// How the list's current run has gone so far.
struct ListCounts {
    int succeeded = 0;
    int failed = 0;
    int cancelled = 0;
};

// The work list and its run: the rows, the running row, the counts and the list file, which is written after
// every change of state. Rows run one by one through the window's task runner; the queue never asks anybody
// anything, so it works the same with nobody at the screen.
class WorkQueue : public QObject {
    Q_OBJECT

  public:
    WorkQueue(TaskRunner& runner, std::function<std::filesystem::path()> list_file = work_list_path,
              QObject* parent = nullptr);

    ListLoad load();
    const WorkList& list() const { return _list; }
    const WorkItem* find(int id) const;
    bool running() const { return _running; }
    std::optional<int> running_row() const { return _running_row; }
    bool has_waiting() const;
    // Whether a row still to run makes an article, which needs the model's key.
    bool needs_article_key() const;

    // Appends rows (repeats of rows still to run are left out); returns how many were added.
    int add(std::vector<WorkItem> items);
    // Runs the waiting and interrupted rows one by one, after a task of the form that may still be running.
    bool start();
    // Stops after the running row, which is cancelled and resumes with the list's next start.
    void stop();
    void cancel_running_row();
    void remove(const QList<int>& ids);
    // Puts failed, cancelled and interrupted rows back in line; false when none of `ids` can be retried.
    bool retry(const QList<int>& ids);
    QList<int> failed_rows() const;
    // The window closes: the running row is interrupted rather than cancelled, and nothing further starts.
    void close();

  signals:
    void changed();
    void row_progress(int id, int percent);
    // As each row starts: the share of rows ended and "第 12/500 项 · 失败 3".
    void position(int percent, const QString& text);
    void log_line(const QString& line);
    void finished(const clipwell::desktop::ListCounts& counts);

  private:
    void _run_next();
    void _task_finished(const TaskOutcome& outcome);
    void _row_ended(int id, WorkState state, const QString& message,
                    const std::optional<clipwell::download_service::DownloadResult>& result);
    void _progress(bool collection_bar, int value);
    void _save();
    void _announce_position(int id);
    WorkItem* _item(int id) { return find_item(_list, id); }

    TaskRunner& _runner;
    std::function<std::filesystem::path()> _list_file;
    WorkList _list;
    bool _running = false;
    bool _closing = false;
    std::optional<int> _running_row;
    ListCounts _counts;
};

}  // namespace clipwell::desktop

Q_DECLARE_METATYPE(clipwell::desktop::ListCounts)
