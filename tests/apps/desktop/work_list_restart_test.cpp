#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "apps/desktop/app_style.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/settings_folder.h"
#include "apps/desktop/work_list.h"
#include "clipwell/foundation/json_io.h"
#include "desktop_test_support.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "program_run.h"
#include "test_support.h"
#include "window_parts.h"

// The window is driven through its parts.
using namespace clipwell::testing;

// The real program killed while its work list runs, and what the next start makes of the list file.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::download_service::DownloadCallbacks;
using clipwell::download_service::DownloadRequest;
using clipwell::download_service::DownloadResult;
using clipwell::testing::eventually;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;
using clipwell::testing::ProgramRun;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::wait_until;

// The program and this test share one home: the program's configuration folder is where the test's windows
// (whose paths are Qt's test paths) look for the list file.
class WorkListRestartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home / "models");
        // A runtime folder of its own: the program's starts find no other window than the ones of this test.
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        environment.set("HOME", home.path().string())
            .set("XDG_CONFIG_HOME", (home / ".qttest" / "config").string())
            .set("XDG_RUNTIME_DIR", (home / "run").string())
            .set("QT_QPA_PLATFORM", "offscreen")
            .set("CLIPWELL_WHISPER_MODEL_DIR", (home / "models").string())
            .set("CLIPWELL_WHISPER_MODEL_BASE_URL", model_host.url("/models"))
            .set("CLIPWELL_WHISPER_VAD_BASE_URL", model_host.url("/vad"));
        QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
        stored.clear();
        stored.sync();
    }
    void TearDown() override { released = true; }

    std::unique_ptr<ProgramRun> start_program(const std::vector<fs::path>& files) {
        std::vector<std::string> arguments;
        for (const fs::path& file : files) arguments.push_back(file.string());
        return std::make_unique<ProgramRun>(CLIPWELL_APP_PATH, arguments, home.path());
    }

    static std::vector<std::string> file_states() {
        std::vector<std::string> states;
        try {
            const clipwell::Json list = clipwell::read_json_file(work_list_path());
            for (const auto& item : list["items"]) states.push_back(item["state"]);
        } catch (const std::exception&) {
        }
        return states;
    }

    // What saves left in the settings folder.
    static std::vector<fs::path> temporary_files() {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (fs::directory_iterator it(work_list_path().parent_path(), ignored), end; it != end; ++it) {
            if (it->path().filename().string().find(".tmp-") != std::string::npos)
                found.push_back(it->path());
        }
        return found;
    }

    TempDir home;
    std::atomic<bool> released{false};
    // The speech model's host answers only once the test is done with the program: its row keeps running.
    HttpServer model_host{[this](const clipwell::testing::HttpRequest&) {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return HttpResponse::text(404, "gone");
    }};
    ScopedEnv environment;
};

TEST_F(WorkListRestartTest, KilledWhileARowRunsTheNextStartShowsItInterruptedAndFinishesIt) {
    const fs::path first = clipwell::testing::make_test_mp4(home / "第一段.mp4", 1.0);
    const fs::path second = home / "第二段.mp4";
    fs::copy_file(first, second);
    {
        const auto program = start_program({first, second});
        ASSERT_TRUE(eventually(
            [&] {
                return model_host.connections() > 0 &&
                       file_states() == std::vector<std::string>{"running", "waiting"};
            },
            std::chrono::seconds(60)))
            << program->err();
        ::kill(-program->pid(), SIGKILL);
        EXPECT_EQ(program->wait(), 128 + SIGKILL);
    }
    released = true;

    std::vector<DownloadRequest> requests;
    MainWindow window([&](const DownloadRequest& request, const DownloadCallbacks&) {
        requests.push_back(request);
        return DownloadResult{.output_dir = request.output_dir / request.source_path().stem(),
                              .completed = 1};
    });
    window.show();
    const WorkListPanel& panel = *list_panel(window);
    ASSERT_EQ(panel.tree->topLevelItemCount(), 2);
    EXPECT_EQ(panel.tree->topLevelItem(0)->text(WorkListPanel::STATE), "已中断");
    EXPECT_EQ(panel.tree->topLevelItem(1)->text(WorkListPanel::STATE), "等待");
    EXPECT_EQ(part<QTabWidget>(window, "resultTabs")->currentWidget(), list_panel(window));

    QTest::mouseClick(panel.start_button, Qt::LeftButton);
    ASSERT_TRUE(
        wait_until([&] { return list_panel(window)->start_button->text() != "停止" && !window.busy(); }));
    EXPECT_EQ(file_states(), (std::vector<std::string>{"succeeded", "succeeded"}));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].mode, clipwell::download_service::DownloadMode::local);
    EXPECT_EQ(requests[0].source_path(), first) << "the interrupted row runs first, as it was";
    EXPECT_EQ(requests[0].output_dir, home / "Downloads" / "Clipwell");
}

TEST_F(WorkListRestartTest, RandomKillsLeaveAListFileThatAlwaysLoads) {
    // Files that are no media fail at once, so the list changes state, and rewrites its file, many times a
    // second.
    std::vector<fs::path> files;
    for (int index = 1; index <= 4; ++index) {
        files.push_back(home / ("不是视频" + std::to_string(index) + ".mp4"));
        std::ofstream(files.back()) << "这不是视频";
    }
    std::mt19937 random(std::random_device{}());
    std::size_t rows_before = 0;
    for (int run = 0; run < 10; ++run) {
        const int delay_ms = std::uniform_int_distribution<int>(0, 700)(random);
        SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay_ms) + " ms");
        const auto program = start_program(files);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(-program->pid(), SIGKILL);
        program->wait();

        WorkList list;
        ASSERT_NO_THROW(list = load_work_list(work_list_path()));
        EXPECT_GE(list.items.size(), rows_before) << "no row is lost";
        rows_before = list.items.size();
        sweep_settings_folder();
        EXPECT_EQ(temporary_files(), std::vector<fs::path>{}) << "the next start sweeps what the kill left";
    }
    // Once more, killed only after the list is written: on a slow machine (a sanitizer build) the random
    // kills above may all come before the program gets that far.
    const auto program = start_program(files);
    ASSERT_TRUE(eventually([&] {
        try {
            return !load_work_list(work_list_path()).items.empty();
        } catch (const std::exception&) {
            return false;  // asserted below, once the program is gone
        }
    }));
    ::kill(-program->pid(), SIGKILL);
    program->wait();
    WorkList list;
    ASSERT_NO_THROW(list = load_work_list(work_list_path()));
    EXPECT_GE(list.items.size(), std::max<std::size_t>(rows_before, 1)) << "no row is lost";
}

}  // namespace
}  // namespace clipwell::desktop
