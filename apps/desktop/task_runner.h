#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/desktop/download_worker.h"

namespace clipwell::desktop {

// What to run and how the window announces it.
struct TaskStart {
    TaskRequest request;
    QString status;
    bool fresh_log = true;  // the work list keeps one log for all its rows
    std::optional<int> row = std::nullopt;
};

// The window's one worker thread: at most one task at a time, cancelled cooperatively. Every signal arrives
// on the thread that owns the runner; `finished` comes exactly once per task, and `idle` after it, once the
// worker's thread has ended.
class TaskRunner : public QObject {
    Q_OBJECT

  public:
    explicit TaskRunner(DownloadServiceFunction service = default_download_service(),
                        QObject* parent = nullptr);
    // Cancels a task still running and waits for its thread.
    ~TaskRunner() override;

    // False (and nothing starts) while a task runs.
    bool start(TaskStart task);
    // Asks the running task to stop at its next check; nothing when idle or already asked.
    void cancel();
    bool busy() const { return _thread != nullptr; }
    bool cancelling() const { return _cancelled && _cancelled->load(); }
    // The running or last task, for running it again.
    const std::optional<TaskStart>& last() const { return _last; }
    // Runs `action` now when idle, else once the running task's thread has ended.
    void when_idle(std::function<void()> action);

  signals:
    void started(const clipwell::desktop::TaskStart& task);
    void cancel_requested();
    void log_line(const QString& line);
    void current_progress(int value, const QString& label);
    void overall_progress(int value, const QString& label);
    void finished(const clipwell::desktop::TaskOutcome& outcome);
    void idle();

  private:
    void _thread_ended();

    DownloadServiceFunction _service;
    QThread* _thread = nullptr;
    // The running worker's flag, kept apart from the worker object, which its own thread deletes.
    std::shared_ptr<std::atomic<bool>> _cancelled;
    std::optional<TaskStart> _last;
    // Kept until the thread has ended rather than connected to its own signal: that signal may already have
    // been sent, its delivery still queued, and a late connection would never fire.
    std::vector<std::function<void()>> _when_idle;
};

}  // namespace clipwell::desktop

Q_DECLARE_METATYPE(clipwell::desktop::TaskStart)
