#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "apps/desktop/app_style.h"
#include "apps/desktop/application.h"
#include "apps/desktop/main_window.h"
#include "apps/desktop/single_instance.h"
#include "apps/desktop/work_list.h"
#include "clipwell/platform/instance_place.h"
#include "desktop_test_support.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "program_run.h"
#include "test_support.h"
#include "window_parts.h"

// One window per user: later starts of the real program hand their arguments to the one that runs.
namespace clipwell::desktop {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::eventually;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;
using clipwell::testing::list_rows;
using clipwell::testing::part;
using clipwell::testing::ProgramRun;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

const char* const BILIBILI_VIDEO = "https://www.bilibili.com/video/BV1xx411c7mD";
const char* const DOUYIN_VIDEO = "https://www.douyin.com/video/7000000000000000001";

fs::path not_a_video(const TempDir& folder, const std::string& name) {
    std::ofstream(folder / name) << "这不是视频";
    return folder / name;
}

// The socket of the user whose environment is set.
QString instance_socket() {
    return QString::fromStdString(platform::instance_place("clipwell")->server_name);
}

// Whether the program has not ended, without taking its exit status from ProgramRun::wait.
bool running(const ProgramRun& program) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

fs::path private_folder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    return path;
}

// A user of its own: home, settings and runtime folder; programs started after `become` are that user's.
struct User {
    TempDir home;
    fs::path runtime = private_folder(home / "run");

    void become(ScopedEnv& environment) const {
        environment
            .set("HOME", home.path().string())
            // Where this test's own Qt test paths look for the list file.
            .set("XDG_CONFIG_HOME", (home / ".qttest" / "config").string())
            .set("XDG_RUNTIME_DIR", runtime.string());
    }
};

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path models = private_folder(user.home / "models");
        fs::copy_file(clipwell::testing::testdata("silero-v6.2.0-ggml.bin"),
                      models / "ggml-silero-v6.2.0.bin");
        user.become(environment);
        environment.set("QT_QPA_PLATFORM", "offscreen")
            .set("CLIPWELL_WHISPER_MODEL_DIR", models.string())
            .set("CLIPWELL_WHISPER_MODEL_BASE_URL", model_host.url("/models"))
            .set("CLIPWELL_WHISPER_VAD_BASE_URL", model_host.url("/vad"));
    }
    void TearDown() override { released = true; }

    std::unique_ptr<ProgramRun> start(const std::vector<std::string>& arguments) {
        return std::make_unique<ProgramRun>(CLIPWELL_APP_PATH, arguments, user.home.path());
    }
    // A first start of the user whose environment is set, once it answers the next ones. (A killed window's
    // socket may be there before.)
    std::unique_ptr<ProgramRun> start_window() {
        const QString socket = instance_socket();
        auto program = start({});
        EXPECT_TRUE(
            eventually([&] { return hand_over(socket, {}) == HandOver::handed; }, std::chrono::seconds(60)))
            << program->err();
        return program;
    }
    static std::vector<std::string> list_sources() {
        try {
            std::vector<std::string> sources;
            for (const WorkItem& item : load_work_list(work_list_path()).items)
                sources.push_back(item.source);
            return sources;
        } catch (const std::exception&) {
            return {};
        }
    }

    User user;
    std::atomic<bool> released{false};
    // The speech model's host answers only once the test is done: a transcription keeps running till then.
    HttpServer model_host{[this](const clipwell::testing::HttpRequest&) {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return HttpResponse::text(404, "gone");
    }};
    ScopedEnv environment;
};

TEST_F(SingleInstanceTest, LaterStartsHandTheirFilesToTheRunningWindowAndEnd) {
    const auto window = start_window();
    const fs::path video = clipwell::testing::make_test_mp4(user.home / "讲座.mp4", 1.0);

    // Idle, one file is transcribed at once, as at the window's own start.
    const auto opened =
        start({QUrl::fromLocalFile(QString::fromStdString(video.string())).toString().toStdString()});
    EXPECT_EQ(opened->wait(std::chrono::seconds(20)), 0) << opened->err();
    ASSERT_TRUE(eventually([&] { return model_host.connections() > 0; })) << "the handed file is transcribed";

    // Busy, several files wait as rows while the transcription goes on.
    const fs::path first = not_a_video(user.home, "第一段.mp4"),
                   second = not_a_video(user.home, "第二段.mp4");
    const auto queued = start({first.string(), second.string()});
    EXPECT_EQ(queued->wait(std::chrono::seconds(20)), 0) << queued->err();
    EXPECT_TRUE(eventually([&] { return list_sources() == std::vector{first.string(), second.string()}; }));
    const WorkList list = load_work_list(work_list_path());
    for (const WorkItem& item : list.items) EXPECT_EQ(item.state, WorkState::waiting) << item.source;
    EXPECT_EQ(model_host.connections(), 1u) << "the running transcription was left alone";
    EXPECT_TRUE(running(*window)) << "the first window still runs";
}

// The socket a killed window leaves behind is taken over by the next start, which then answers the ones
// after.
TEST_F(SingleInstanceTest, AKilledWindowsSocketDoesNotStopTheNextStart) {
    {
        const auto killed = start_window();
        ::kill(-killed->pid(), SIGKILL);
        killed->wait();
    }
    ASSERT_TRUE(fs::exists(instance_socket().toStdString())) << "the killed window left its socket";
    const auto window = start_window();
    const auto handing = start({BILIBILI_VIDEO, std::string("看看这个 ") + DOUYIN_VIDEO});
    EXPECT_EQ(handing->wait(std::chrono::seconds(20)), 0) << handing->err();
    // Several addresses are rows, as when pasted; nothing starts them.
    EXPECT_TRUE(eventually([] {
        return list_sources() == std::vector<std::string>{BILIBILI_VIDEO, DOUYIN_VIDEO};
    })) << window->err();
    EXPECT_TRUE(running(*window));
}

// The two decide one after the other: one listens, the other hands over to it.
TEST_F(SingleInstanceTest, TwoStartsAtTheSameMomentMakeOneWindow) {
    const auto first = start({}), second = start({});
    ASSERT_TRUE(eventually([&] { return !running(*first) || !running(*second); }, std::chrono::seconds(60)));
    const auto& [window, handing] = running(*first) ? std::tie(first, second) : std::tie(second, first);
    EXPECT_EQ(handing->wait(), 0) << handing->err();
    EXPECT_EQ(hand_over(instance_socket(), {}), HandOver::handed);
    EXPECT_TRUE(running(*window));
}

TEST_F(SingleInstanceTest, UsersWithTheirOwnRuntimeFoldersEachHaveTheirWindow) {
    const auto mine = start_window();
    User other;
    other.become(environment);
    const auto theirs = start_window();
    EXPECT_TRUE(running(*theirs)) << "the other user's start is a window of its own";
    EXPECT_TRUE(running(*mine));
}

// The self-check runs its own window beside the user's, and leaves the user's window the one that answers.
TEST_F(SingleInstanceTest, SmokeTestNeitherHandsOverNorTakesThePlace) {
    const auto window = start_window();
    const auto smoke = start({"--smoke-test"});
    EXPECT_EQ(smoke->wait(std::chrono::seconds(60)), 0) << smoke->err();
    EXPECT_EQ(hand_over(instance_socket(), {}), HandOver::handed);
    EXPECT_TRUE(running(*window));
}

// Handed to a window busy with a task, a file becomes a row that runs after it, and an address waits for its
// end to go to the field.
TEST(SingleInstanceOpen, WhatABusyWindowIsHandedWaitsForTheRunningTask) {
    TempDir home;
    ScopedEnv environment;
    environment.set("HOME", home.path().string());
    QSettings stored(SETTINGS_ORGANIZATION, SETTINGS_APPLICATION);
    stored.clear();
    stored.sync();
    std::mutex mutex;
    std::vector<std::string> sources;
    std::atomic<bool> released{false};
    MainWindow window(
        [&](const download_service::DownloadRequest& request, const download_service::DownloadCallbacks&) {
            {
                const std::lock_guard lock(mutex);
                sources.push_back(request.source);
            }
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return download_service::DownloadResult{.output_dir = request.output_dir, .completed = 1};
        });
    window.show();
    part<QLineEdit>(window, "directoryEdit")->setText(QString::fromStdString((home / "out").string()));
    const auto started = [&] {
        const std::lock_guard lock(mutex);
        return sources;
    };
    const QString first = QString::fromStdString(not_a_video(home, "第一段.mp4").string());
    const QString second = QString::fromStdString(not_a_video(home, "第二段.mp4").string());
    auto* field = part<QTextEdit>(window, "sourceEdit");

    open_arguments(window, {first});
    ASSERT_TRUE(clipwell::testing::wait_until([&] { return started().size() == 1; }));
    open_arguments(window, {second, DOUYIN_VIDEO});
    QTest::qWait(100);
    EXPECT_EQ(started(), std::vector{first.toStdString()}) << "the running task goes on alone";
    EXPECT_EQ(list_rows(window), 1);
    EXPECT_EQ(field->toPlainText(), "");

    released = true;
    ASSERT_TRUE(clipwell::testing::wait_until([&] { return started().size() == 2; }));
    EXPECT_EQ(started().back(), second.toStdString());
    EXPECT_EQ(field->toPlainText(), DOUYIN_VIDEO);
    EXPECT_TRUE(clipwell::testing::wait_until([&] { return !window.busy(); }));
}

TEST(SingleInstancePlace, IsAFolderOfTheUsersAloneAndNamesTheUser) {
    TempDir root;
    ScopedEnv environment;
    environment.set("TMPDIR", root.path().string());
    const std::string name = "clipwell-" + std::to_string(::geteuid());
    const fs::path fallback = root / name;
    const auto place_folder = [] {
        const auto place = platform::instance_place("clipwell");
        return place ? std::optional(fs::path(place->server_name).parent_path()) : std::nullopt;
    };

    const fs::path runtime = private_folder(root / "run");
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(place_folder(), runtime);
    EXPECT_EQ(platform::instance_place("clipwell")->server_name, (runtime / (name + ".socket")).string());

    // A runtime folder others may enter is not used, nor a link to one: a folder of the user's own is made.
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case others_may_enter[] = {
        {"unset", [&] { environment.unset("XDG_RUNTIME_DIR"); }},
        {"open to others",
         [&] {
             fs::permissions(runtime, fs::perms::others_exec, fs::perm_options::add);
             environment.set("XDG_RUNTIME_DIR", runtime.string());
         }},
        {"a link", [&] { environment.set("XDG_RUNTIME_DIR", (root / "link").string()); }},
    };
    fs::create_directory_symlink(private_folder(root / "linked"), root / "link");
    for (const Case& test : others_may_enter) {
        SCOPED_TRACE(test.what);
        test.arrange();
        EXPECT_EQ(place_folder(), fallback);
        struct stat info {};
        ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    // The user's own folder, widened, is narrowed again; anything else under its name is refused.
    fs::permissions(fallback, fs::perms::group_all, fs::perm_options::add);
    EXPECT_EQ(place_folder(), fallback);
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
    fs::remove(fallback);
    fs::create_directory_symlink(root / "linked", fallback);
    EXPECT_EQ(place_folder(), std::nullopt) << "a link under the user's name";
    fs::remove(fallback);
    std::ofstream(fallback) << "";
    EXPECT_EQ(place_folder(), std::nullopt) << "a file under the user's name";
    if (::geteuid() == 0) {
        fs::remove(fallback);
        fs::create_directory(fallback);
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        fs::permissions(fallback, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_EQ(place_folder(), std::nullopt) << "someone else's folder";
    }
}

TEST(SingleInstanceMessage, OnlyWholeWellFormedHandOversAreRead) {
    const QStringList arguments{"/home/用户/讲座 1.mp4", "看看 https://b23.tv/abc\n第二行", ""};
    const QByteArray message = encode_handover(arguments);
    EXPECT_EQ(decode_handover(message), arguments);
    EXPECT_EQ(decode_handover(encode_handover({})), QStringList());

    QByteArray too_long = message.left(8) + QByteArray::fromHex("00040001");
    too_long += QByteArray(MAX_HANDOVER_BYTES + 1, 'a');
    QByteArray bad_utf8 = encode_handover({"ab"});
    bad_utf8[12] = '\xff';
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case garbage[] = {
        {"nothing", {}},
        {"cut short", message.chopped(1)},
        {"with more after it", message + "x"},
        {"another tag", "XWOPEN1\n" + message.sliced(8)},
        {"longer than the limit", too_long},
        {"not UTF-8", bad_utf8},
        {"no closing NUL", message.chopped(1) + "x"},
        {"an HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const Case& test : garbage) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(decode_handover(test.bytes), std::nullopt);
    }
}

// The window's end drops a sender of garbage without taking anything, and goes on answering.
TEST(SingleInstanceServer, DropsGarbageAndTakesTheNextHandOver) {
    TempDir folder;
    const QString name = QString::fromStdString((private_folder(folder / "run") / "test.socket").string());
    InstanceServer server;
    ASSERT_TRUE(server.listen(name)) << server.error_text();
    QSignalSpy received(&server, &InstanceServer::arguments_received);

    for (const QByteArray& garbage : {QByteArray("GET / HTTP/1.1\r\n\r\n"),
                                      QByteArray("CWOPEN1\n") + QByteArray::fromHex("7fffffff") + "x"}) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(clipwell::testing::WAIT_MS));
        socket.write(garbage);
        EXPECT_TRUE(clipwell::testing::wait_until([&] {
            return socket.state() == QLocalSocket::UnconnectedState;
        })) << "the window hung up";
        EXPECT_EQ(socket.bytesAvailable(), 0);
    }
    EXPECT_EQ(received.count(), 0);

    // The sender blocks, so it runs on a thread of its own while this one's event loop answers.
    std::optional<HandOver> outcome;
    std::thread sender([&] { outcome = hand_over(name, {"/tmp/a.mp4"}); });
    EXPECT_TRUE(clipwell::testing::wait_until([&] { return received.count() == 1; }));
    sender.join();
    EXPECT_EQ(outcome, HandOver::handed);
    EXPECT_EQ(received.at(0).at(0).toStringList(), QStringList{"/tmp/a.mp4"});
}

}  // namespace
}  // namespace clipwell::desktop
