/*
 * Runs one task at a time on a thread of its own and passes the worker's signals on. A non-null
 * _thread means busy: start sets it and _thread_ended clears it. The cancel flag is shared with
 * the worker, so it can be set without touching that object.
 */
#include "apps/desktop/task_runner.h"

#include <QTimer>
#include <utility>

namespace clipwell::desktop {

TaskRunner::TaskRunner(DownloadServiceFunction service, QObject* parent)
    : QObject(parent), _service(std::move(service)) {}

TaskRunner::~TaskRunner() {
    // Only reached with a task running when the application is torn down around it; the worker must not
    // outlive the receivers of its signals.
    if (_thread) {
        // The flag goes first: quit() only ends the event loop, which cannot happen before run()
        // returns, and wait() would otherwise last for the whole download.
        if (_cancelled) _cancelled->store(true);
        _thread->quit();
        _thread->wait();
    }
}

bool TaskRunner::start(TaskStart task) {
    if (_thread) return false;
    // Copied before the request is moved into the worker below.
    _last = task;
    const std::optional<int> row = task.row;
    emit started(task);

    _thread = new QThread(this);
    auto* worker = new DownloadWorker(std::move(task.request), _service);
    _cancelled = worker->cancellation_flag();
    worker->moveToThread(_thread);

    connect(_thread, &QThread::started, worker, &DownloadWorker::run);
    connect(worker, &DownloadWorker::log, this, &TaskRunner::log_line);
    connect(worker, &DownloadWorker::current_progress, this, &TaskRunner::current_progress);
    connect(worker, &DownloadWorker::overall_progress, this, &TaskRunner::overall_progress);
    // The worker knows nothing of rows, so the row is captured here and added to its outcome.
    connect(worker, &DownloadWorker::ended, this, [this, row](TaskOutcome outcome) {
        outcome.row = row;
        emit finished(outcome);
    });
    connect(worker, &DownloadWorker::finished, _thread, &QThread::quit);
    connect(worker, &DownloadWorker::finished, worker, &QObject::deleteLater);
    connect(_thread, &QThread::finished, this, &TaskRunner::_thread_ended);
    connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
    _thread->start();
    return true;
}

void TaskRunner::cancel() {
    if (!_cancelled || _cancelled->load()) return;
    // What DownloadWorker::cancel does, without touching the worker object, which its thread may have
    // deleted.
    _cancelled->store(true);
    emit cancel_requested();
}

void TaskRunner::when_idle(std::function<void()> action) {
    if (!_thread) {
        action();
        return;
    }
    _when_idle.push_back(std::move(action));
}

// _thread is cleared before idle is emitted, so a receiver may call start at once. The waiting
// list is emptied before its actions run, each from the event loop.
void TaskRunner::_thread_ended() {
    _thread = nullptr;
    _cancelled.reset();
    emit idle();
    for (std::function<void()>& action : std::exchange(_when_idle, {}))
        QTimer::singleShot(0, this, std::move(action));
}

}  // namespace clipwell::desktop
