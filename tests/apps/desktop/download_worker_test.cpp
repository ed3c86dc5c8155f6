/*
 * Runs a download worker against substitute service functions and checks which signals it emits
 * and in what order. Each test builds a worker from a request and a callable, attaches a recorder,
 * calls run() and compares the recorded strings with a full expected list, so a missing, extra or
 * reordered signal fails. run() is called directly on the test's thread and the recorder's lambdas
 * are connected without a context object, so they execute inside the emitting call and no event
 * loop is needed.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "apps/desktop/download_worker.h"
#include "clipwell/foundation/browser_cookies.h"
#include "desktop_test_support.h"
#include "test_support.h"

namespace clipwell::desktop {
namespace {

using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;

// The services in the outcome table ignore these values. The cancel test copies the request and
// replaces the output folder, because there execute_download really receives it.
const DownloadRequest kRequest{.mode = clipwell::download_service::DownloadMode::single,
                               .source = "https://b23.tv/x",
                               .output_dir = "/tmp/out"};

// Every signal of one worker, in emission order.
struct Recorded {
    // One list for all signals, so the order between different kinds is compared too, not just the
    // number of each.
    QStringList events;
    // Call this before run(), since earlier signals are not kept. The lambdas hold this object's
    // address, so it must stay where it is until the worker has emitted its last signal.
    void attach(DownloadWorker& worker) {
        QObject::connect(&worker, &DownloadWorker::log,
                         [this](const QString& line) { events << "log " + line; });
        QObject::connect(&worker, &DownloadWorker::current_progress, [this](int value, const QString& label) {
            events << QString("current %1 %2").arg(value).arg(label);
        });
        QObject::connect(&worker, &DownloadWorker::overall_progress, [this](int value, const QString& label) {
            events << QString("overall %1 %2").arg(value).arg(label);
        });
        // `result` is dereferenced for a success alone; the other ends are told by their message,
        // or by the bare word for a cancellation.
        QObject::connect(&worker, &DownloadWorker::ended, [this](const TaskOutcome& outcome) {
            switch (outcome.end) {
                case TaskEnd::succeeded:
                    // Each arg() fills the lowest numbered placeholder still left, so the path
                    // comes first and then the counts: 3 completed, 1 failed and 2 skipped end as
                    // "3 1 2".
                    events << QString("succeeded %1 %2 %3 %4")
                                  .arg(QString::fromStdString(outcome.result->output_dir.string()))
                                  .arg(outcome.result->completed)
                                  .arg(outcome.result->failed)
                                  .arg(outcome.result->skipped);
                    break;
                case TaskEnd::cancelled:
                    events << "cancelled";
                    break;
                case TaskEnd::cookie_locked:
                    events << "cookie " + outcome.message;
                    break;
                case TaskEnd::cookie_unreadable:
                    events << "unreadable cookie " + outcome.message;
                    break;
                case TaskEnd::failed:
                    events << "failed " + outcome.message;
                    break;
            }
        });
        QObject::connect(&worker, &DownloadWorker::finished, [this] { events << "finished"; });
    }
};

// Each row makes the service return or throw one kind of exception; the expected list ends with
// exactly one outcome and then "finished".
TEST(DownloadWorker, EachOutcomeBecomesOneSignalFollowedByFinished) {
    struct Case {
        const char* name;
        std::function<DownloadResult(const DownloadCallbacks&)> service;
        QStringList expected;
    };
    // The text is taken from the exception itself, so the test follows its wording instead of
    // repeating it.
    const QString locked = QString::fromStdString(clipwell::BrowserCookieLocked("chrome").what());
    const std::vector<Case> cases = {
        {"returns",
         [](const DownloadCallbacks& callbacks) {
             // Reports made before the return must appear ahead of the outcome, in the order of
             // these calls.
             callbacks.log("[download] 标题");
             callbacks.current_progress(25, "标题：视频 25%");
             callbacks.overall_progress(0, "处理 0/1");
             return DownloadResult{.output_dir = "/tmp/合集", .completed = 3, .failed = 1, .skipped = 2};
         },
         {"log [download] 标题", "current 25 标题：视频 25%", "overall 0 处理 0/1",
          "succeeded /tmp/合集 3 1 2", "finished"}},
        {"cancelled",
         [](const DownloadCallbacks&) -> DownloadResult { throw clipwell::DownloadCancelled(); },
         {"cancelled", "finished"}},
        {"cookie locked",
         [](const DownloadCallbacks&) -> DownloadResult { throw clipwell::BrowserCookieLocked("chrome"); },
         {"cookie " + locked, "finished"}},
        {"clipwell error",
         [](const DownloadCallbacks&) -> DownloadResult { throw clipwell::ClipwellError("下载失败：404"); },
         {"failed 下载失败：404", "finished"}},
        {"other error",
         [](const DownloadCallbacks&) -> DownloadResult { throw std::runtime_error("disk full"); },
         {"failed disk full", "finished"}},
    };
    for (const Case& each : cases) {
        // Capturing `each` by reference is enough, because the worker does not outlive this pass
        // of the loop.
        DownloadWorker worker(kRequest, [&each](const DownloadRequest&, const DownloadCallbacks& callbacks) {
            return each.service(callbacks);
        });
        Recorded recorded;
        recorded.attach(worker);
        worker.run();
        EXPECT_EQ(recorded.events, each.expected) << each.name;
    }
}

// Here the real execute_download runs, with a source of nothing but whitespace. The expected list
// has no "current" or "overall" entry, so the refusal must come before the first progress labels
// that the cancel test sees.
TEST(DownloadWorker, TheServiceRefusingTheRequestIsAFailure) {
    clipwell::download_service::CoreOperations untouched;
    DownloadWorker worker(DownloadRequest{.mode = clipwell::download_service::DownloadMode::single,
                                          .source = " \n ",
                                          .output_dir = "/tmp/out"},
                          [&](const DownloadRequest& request, const DownloadCallbacks& callbacks) {
                              return clipwell::download_service::execute_download(request, callbacks,
                                                                                  untouched);
                          });
    Recorded recorded;
    recorded.attach(worker);
    worker.run();
    EXPECT_EQ(recorded.events, QStringList({"failed 请输入视频地址或分享文案。", "finished"}));
}

TEST(DownloadWorker, CancelBeforeTheFirstCheckStillCancelsAndCancelAfterwardsChangesNothing) {
    clipwell::testing::TempDir temp;
    // Counts calls of the metadata step, the first piece of real work that a cancelled run must
    // not reach.
    int extracted = 0;
    clipwell::download_service::CoreOperations operations;
    operations.extract_video_metadata = [&](const std::string&, const clipwell::SourceAccess&,
                                            const clipwell::CancellationCheck&) {
        ++extracted;
        return std::pair<clipwell::VideoMetadata, clipwell::Json>{};
    };
    DownloadRequest request = kRequest;
    request.output_dir = temp.path();
    DownloadWorker worker(request, [&](const DownloadRequest& given, const DownloadCallbacks& callbacks) {
        return clipwell::download_service::execute_download(given, callbacks, operations);
    });
    Recorded recorded;
    recorded.attach(worker);

    // The request to cancel is made before run() and must survive its start; the second call shows
    // that repeating it adds no signal.
    worker.cancel();
    worker.cancel();
    worker.run();

    // The opening labels and the log line still come out, since the cancellation is noticed at the
    // first check and not on entry to run().
    EXPECT_EQ(recorded.events, QStringList({"current 0 等待下载", "overall 0 尚未开始",
                                            "log [download] 读取视频信息", "cancelled", "finished"}));
    EXPECT_EQ(extracted, 0);

    // The second half: this run has already succeeded when cancel() is called, so its outcome must
    // stay as it was.
    DownloadWorker done(kRequest,
                        [](const DownloadRequest&, const DownloadCallbacks&) { return DownloadResult{}; });
    Recorded after;
    after.attach(done);
    done.run();
    done.cancel();
    // A default result has an empty folder path, which leaves two spaces between "succeeded" and
    // the three zero counts.
    EXPECT_EQ(after.events, QStringList({"succeeded  0 0 0", "finished"}));
}

}  // namespace
}  // namespace clipwell::desktop
