/*
 * Drives the task runner and the work queue against a scripted download service inside a real
 * event loop. The runner calls ScriptedSite through service_of, and the address in each request
 * decides how that call ends. The tests then wait until the signals or states they look for have
 * arrived, and compare them with the requests the site recorded. The queue tests share one site,
 * runner and queue through a fixture, and the queue gets a function naming a list file in a
 * temporary folder, which the tests read back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/task_runner.h"
#include "apps/desktop/work_queue.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/errors_internal.h"
#include "desktop_test_support.h"
#include "test_support.h"

// The task runner and the work queue on their own: no widget and no display, only an event loop.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadMode;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;

using clipwell::testing::wait_until;

// Answers each address by what it says: "fail" fails, "hold" waits until released or cancelled, anything
// else succeeds; every request is remembered.
struct ScriptedSite {
    // Set by the test while a task is polling it, hence atomic. Once true it stays true, so later
    // "hold" requests pass straight through.
    std::atomic<bool> released{false};
    std::mutex guard;
    std::vector<std::string> asked;

    DownloadResult operator()(const DownloadRequest& request, const DownloadCallbacks& callbacks) {
        {
            // Held for this one append only. Kept through the wait below, it would block
            // requests() for as long as the task is held. Recording first also means that a
            // request counts even if it later fails or is cancelled.
            std::lock_guard lock(guard);
            asked.push_back(request.source);
        }
        callbacks.log("[download] " + request.source);
        callbacks.current_progress(40, "视频 40%");
        callbacks.overall_progress(50, "处理 1/2");
        // The word may stand anywhere in the address, so "hold1" and "hold-form" both wait. An
        // address with both words would wait first and then fail.
        if (request.source.find("hold") != std::string::npos) {
            while (!released) {
                // Throws once a cancel is asked for, which is the only way out of this loop while
                // released is false. It is checked about every 5 ms.
                clipwell::_raise_if_cancelled(callbacks.cancel_check);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (request.source.find("fail") != std::string::npos)
            throw clipwell::ClipwellError("下载失败：HTTP 404");
        // The folder is the requested one plus the address: "ok1" under "/tmp/out" gives
        // "/tmp/out/ok1". The queue test relies on this to check a row's result_dir.
        return DownloadResult{.output_dir = request.output_dir / request.source, .completed = 1};
    }

    std::vector<std::string> requests() {
        // The copy is made under the lock, so a test can compare it while a task may still be
        // adding.
        std::lock_guard lock(guard);
        return asked;
    }
};

// The returned function refers to the site instead of copying it, so test and runner see the same
// flag and requests. The site must therefore outlive the runner; the tests declare it first.
DownloadServiceFunction service_of(ScriptedSite& site) {
    return [&site](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
        return site(request, callbacks);
    };
}

TaskStart task_for(const std::string& source, std::optional<int> row = std::nullopt) {
    return TaskStart{
        .request = DownloadRequest{.source = source, .output_dir = "/tmp/out"}, .status = "测试", .row = row};
}

TEST(TaskRunner, OneTaskAtATimeOneOutcomeThenIdleThenWhatWaited) {
    ScriptedSite site;
    TaskRunner runner(service_of(site));
    std::vector<std::string> events;
    // Connected without a receiver object, these lambdas run directly in the thread that emits.
    // The events list has no lock, so it depends on the signals coming from the test's own thread.
    QObject::connect(&runner, &TaskRunner::started, [&](const TaskStart& task) {
        events.push_back("started " + task.status.toStdString());
    });
    QObject::connect(&runner, &TaskRunner::log_line,
                     [&](const QString& line) { events.push_back(line.toStdString()); });
    QObject::connect(&runner, &TaskRunner::finished, [&](const TaskOutcome& outcome) {
        events.push_back("finished " + std::to_string(static_cast<int>(outcome.end)) + " row " +
                         std::to_string(outcome.row.value_or(-1)));
    });
    QObject::connect(&runner, &TaskRunner::idle, [&] { events.push_back("idle"); });

    bool ran_at_once = false;
    runner.when_idle([&] { ran_at_once = true; });
    EXPECT_TRUE(ran_at_once) << "nothing runs: at once";

    ASSERT_TRUE(runner.start(task_for("hold", 7)));
    EXPECT_TRUE(runner.busy());
    EXPECT_FALSE(runner.start(task_for("second"))) << "a second task while one runs";
    // Registered before the site is released, so the task is certain to be still running and the
    // callback has to wait its turn.
    runner.when_idle([&] { events.push_back("waited"); });
    site.released = true;
    ASSERT_TRUE(wait_until([&] { return !events.empty() && events.back() == "waited"; }));
    // Comparing the whole list fixes the order as well as the content. In "finished 0 row 7" the 0
    // is the number of the successful end and 7 the row given to start(). The refused second task
    // adds no entry.
    EXPECT_EQ(events, (std::vector<std::string>{"started 测试", "[download] hold", "finished 0 row 7", "idle",
                                                "waited"}));
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(site.requests(), std::vector<std::string>{"hold"});
}

TEST(TaskRunner, EachWayATaskEndsIsOneOutcome) {
    struct Case {
        const char* name;
        std::function<DownloadResult()> run;
        TaskEnd end;
        std::string message;
    };
    // Taken from the exceptions themselves, so these cases check that the text reaches the outcome
    // unchanged, whatever its wording.
    const std::string locked = clipwell::BrowserCookieLocked("edge").what();
    const std::string unreadable = clipwell::BrowserCookieUnreadable("edge", "没有钥匙").what();
    const std::vector<Case> cases = {
        {"success", [] { return DownloadResult{.output_dir = "/tmp/结果"}; }, TaskEnd::succeeded, ""},
        {"failure", []() -> DownloadResult { throw clipwell::ClipwellError("下载失败"); }, TaskEnd::failed,
         "下载失败"},
        {"locked cookies", []() -> DownloadResult { throw clipwell::BrowserCookieLocked("edge"); },
         TaskEnd::cookie_locked, locked},
        {"unreadable cookies",
         []() -> DownloadResult { throw clipwell::BrowserCookieUnreadable("edge", "没有钥匙"); },
         TaskEnd::cookie_unreadable, unreadable},
        {"cancelled", []() -> DownloadResult { throw clipwell::DownloadCancelled(); }, TaskEnd::cancelled,
         ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TaskRunner runner([&](const DownloadRequest&, const DownloadCallbacks&) { return each.run(); });
        std::vector<TaskOutcome> outcomes;
        QObject::connect(&runner, &TaskRunner::finished,
                         [&](const TaskOutcome& outcome) { outcomes.push_back(outcome); });
        ASSERT_TRUE(runner.start(task_for("a")));
        // The wait watches busy(), not the signal, so the check after it also requires that the
        // outcome was delivered by the time the runner is free.
        ASSERT_TRUE(wait_until([&] { return !runner.busy(); }));
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].end, each.end);
        EXPECT_EQ(outcomes[0].message.toStdString(), each.message);
        // Only a success carries a result; the four other ends leave it empty.
        EXPECT_EQ(outcomes[0].result.has_value(), each.end == TaskEnd::succeeded);
    }
}

TEST(TaskRunner, CancelStopsTheTaskOnceAndSaysSoOnce) {
    ScriptedSite site;
    TaskRunner runner(service_of(site));
    QSignalSpy asked(&runner, &TaskRunner::cancel_requested);
    std::optional<TaskEnd> end;
    QObject::connect(&runner, &TaskRunner::finished, [&](const TaskOutcome& outcome) { end = outcome.end; });
    runner.cancel();
    EXPECT_EQ(asked.count(), 0) << "nothing to cancel";
    ASSERT_TRUE(runner.start(task_for("hold")));
    runner.cancel();
    runner.cancel();
    EXPECT_TRUE(runner.cancelling());
    // Checked without returning to the event loop: the first cancel must announce itself at once,
    // and the second must add nothing.
    EXPECT_EQ(asked.count(), 1);
    ASSERT_TRUE(wait_until([&] { return !runner.busy(); }));
    // An empty optional equals no TaskEnd, so this also fails if finished was never emitted.
    EXPECT_EQ(end, TaskEnd::cancelled);
}

class WorkQueueTest : public ::testing::Test {
  protected:
    fs::path list_file() const { return folder_.path() / "work-list.json"; }

    WorkItem row(const std::string& source) const {
        return WorkItem{.mode = DownloadMode::single, .source = source, .output_dir = folder_.path()};
    }

    std::vector<WorkState> states(const WorkQueue& queue) const {
        std::vector<WorkState> seen;
        for (const WorkItem& item : queue.list().items) seen.push_back(item.state);
        return seen;
    }

    // The order of these members matters. The queue uses the runner, the runner's service refers
    // to the site, and the list path comes from the folder. Members are destroyed in reverse, so
    // each goes before what it depends on.
    clipwell::testing::TempDir folder_;
    ScriptedSite site_;
    TaskRunner runner_{service_of(site_)};
    WorkQueue queue_{runner_, [this] { return list_file(); }};
};

TEST_F(WorkQueueTest, RowsRunOneByOneAndTheFileFollowsEveryChange) {
    // One snapshot of the queue's states in memory for each changed signal; the file itself is
    // read once, at the end of the test.
    std::vector<std::vector<WorkState>> on_disk;
    QObject::connect(&queue_, &WorkQueue::changed, [&] { on_disk.push_back(states(queue_)); });
    std::optional<ListCounts> counts;
    QObject::connect(&queue_, &WorkQueue::finished, [&](const ListCounts& done) { counts = done; });
    QSignalSpy progress(&queue_, &WorkQueue::row_progress);

    EXPECT_EQ(queue_.add({row("ok1"), row("fail2"), row("ok3"), row("ok1")}), 3) << "a repeat is left out";
    EXPECT_TRUE(queue_.start());
    EXPECT_FALSE(queue_.start()) << "already running";
    ASSERT_TRUE(wait_until([&] { return counts.has_value(); }));

    EXPECT_EQ(site_.requests(), (std::vector<std::string>{"ok1", "fail2", "ok3"}));
    EXPECT_EQ(states(queue_),
              (std::vector<WorkState>{WorkState::succeeded, WorkState::failed, WorkState::succeeded}));
    EXPECT_EQ(queue_.list().items[1].message, "下载失败：HTTP 404");
    EXPECT_EQ(queue_.list().items[0].result_dir, folder_.path() / "ok1");
    EXPECT_EQ(counts->succeeded, 2);
    EXPECT_EQ(counts->failed, 1);
    EXPECT_FALSE(queue_.running());
    // The site reports progress twice per request, six times for three rows. Asking for at least
    // three signals leaves room for reports to be merged.
    EXPECT_GE(progress.count(), 3);
    // Each row was running in the file before it ended.
    EXPECT_NE(std::find(on_disk.begin(), on_disk.end(),
                        std::vector<WorkState>{WorkState::succeeded, WorkState::running, WorkState::waiting}),
              on_disk.end());
    EXPECT_EQ(load_work_list(list_file()), queue_.list());
}

TEST_F(WorkQueueTest, StopAndClosingInterruptTheRowWhichResumesFirst) {
    // This test never releases the site, so "hold1" can end only by being stopped, cancelled or
    // closed, and cannot slip through as a success.
    queue_.add({row("hold1"), row("ok2")});
    ASSERT_TRUE(queue_.start());
    ASSERT_TRUE(wait_until([&] { return queue_.running_row().has_value() && runner_.busy(); }));
    queue_.stop();
    ASSERT_TRUE(wait_until([&] { return !runner_.busy(); }));
    EXPECT_EQ(states(queue_), (std::vector<WorkState>{WorkState::interrupted, WorkState::waiting}));
    EXPECT_EQ(load_work_list(list_file()), queue_.list());

    // The person's own cancel of the running row cancels it; the list goes on.
    ASSERT_TRUE(queue_.start());
    ASSERT_TRUE(wait_until([&] { return runner_.busy(); }));
    // Unlike stop(), this ends the row and not the run: the first row becomes cancelled and "ok2"
    // still gets its turn before running() turns false.
    queue_.cancel_running_row();
    ASSERT_TRUE(wait_until([&] { return !queue_.running(); }));
    EXPECT_EQ(states(queue_), (std::vector<WorkState>{WorkState::cancelled, WorkState::succeeded}));

    // Closing the window interrupts the running row, and nothing further starts.
    queue_.retry({queue_.list().items[0].id});
    queue_.add({row("ok3")});
    ASSERT_TRUE(queue_.start());
    ASSERT_TRUE(wait_until([&] { return runner_.busy(); }));
    queue_.close();
    ASSERT_TRUE(wait_until([&] { return !runner_.busy(); }));
    // Keeps the event loop going a little longer, so that a wrongly started "ok3" would have time
    // to show up in the states.
    QTest::qWait(50);
    EXPECT_EQ(states(queue_),
              (std::vector<WorkState>{WorkState::interrupted, WorkState::succeeded, WorkState::waiting}));
    EXPECT_FALSE(runner_.busy());
}

TEST_F(WorkQueueTest, ATaskOfTheFormGoesFirstAndTheListFollowsIt) {
    ASSERT_TRUE(runner_.start(task_for("hold-form")));
    queue_.add({row("ok1")});
    // Accepted although the runner is taken: the list counts as running while its first row waits
    // for the other task to end.
    ASSERT_TRUE(queue_.start());
    QTest::qWait(50);
    EXPECT_EQ(site_.requests(), std::vector<std::string>{"hold-form"});
    site_.released = true;
    ASSERT_TRUE(wait_until([&] { return !queue_.running(); }));
    EXPECT_EQ(site_.requests(), (std::vector<std::string>{"hold-form", "ok1"}));
    EXPECT_EQ(states(queue_), std::vector<WorkState>{WorkState::succeeded});
}

TEST_F(WorkQueueTest, ARowRunningWhenTheProgramEndedIsInterruptedAtTheNextLoad) {
    WorkList list;
    add_items(list, {row("a"), row("b")});
    // Written to the file by hand, this is the state a program leaves behind when it ends in the
    // middle of a row.
    list.items[0].state = WorkState::running;
    save_work_list(list_file(), list);
    const ListLoad load = queue_.load();
    EXPECT_FALSE(load.problem);
    // The interrupted row and the waiting one both count as unfinished.
    EXPECT_EQ(load.unfinished, 2);
    EXPECT_EQ(states(queue_), (std::vector<WorkState>{WorkState::interrupted, WorkState::waiting}));
    EXPECT_EQ(load_work_list(list_file()), queue_.list()) << "the mark is written at once";
}

}  // namespace
}  // namespace clipwell::desktop

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The application object must exist before the tests run, because their waits need its event
    // loop. GoogleTest goes first and takes its own flags out of argv.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
