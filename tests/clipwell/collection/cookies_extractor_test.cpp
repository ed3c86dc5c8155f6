/*
 * Runs the cookie path of the collection clients with real child processes: a database built by
 * Python, a shell script in the extractor's place, ffmpeg and yt-dlp. Cookies travel from a
 * browser profile through the export hook into the client's session, then to a loopback server and
 * out into a Netscape cookie file. The other tests cover openings that fail and a download that
 * succeeds only with the exported file. A client is opened by ClientScope, and the loopback server
 * is set up first because it also redirects the API hosts.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "clipwell/acquisition/extractor.h"
#include "clipwell/collection/listing.h"
#include "clipwell/collection/platforms.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/browser_cookies.h"
#include "loopback_api.h"

extern char** environ;

namespace clipwell::collection {
namespace {

using namespace testing_support;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using ::testing::HasSubstr;

// Runs a program with an argument vector; its output goes to `log`. Returns the exit status.
int run(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 becomes a copy of whatever 1 refers to at that moment, so this must follow the
    // opening of the log; the other way round, error text would miss it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which outlive the spawn call. The cast is there
    // because the spawn interface takes non-const pointers, and the list has to end with a null
    // pointer.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH, so a bare name such as ffmpeg works as well as a full path; the list must
    // therefore hold at least the program name. The error number is returned directly, not through
    // errno.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status, so it gives -1, the same value as a program
    // that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Firefox profile whose cookie database holds a live cookie for the loopback host and an expired one.
std::filesystem::path firefox_profile(const TempDir& dir) {
    const auto profile = dir / "firefox-profile";
    std::filesystem::create_directories(profile);
    // The expiry column counts seconds since 1970: 4102444800 is the start of 2100, while 1000 is
    // less than seventeen minutes after the epoch. The leading dot in the second host makes that
    // cookie valid for subdomains.
    const std::string script =
        "import sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "db.execute('CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
        "DEFAULT \"\", "
        "name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime "
        "INTEGER, "
        "isSecure INTEGER, isHttpOnly INTEGER)')\n"
        "db.execute(\"INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure) VALUES "
        "('SESSDATA', 'from-browser', '127.0.0.1', '/', 4102444800, 0), "
        "('old', 'gone', '.example.com', '/', 1000, 0)\")\n"
        "db.commit()\n";
    // A fatal ASSERT is only possible in a function returning void, so a failure here is recorded
    // with Python's log and the caller carries on.
    EXPECT_EQ(
        run({"/usr/bin/python3", "-c", script, (profile / "cookies.sqlite").string()}, dir / "python.log"), 0)
        << clipwell::read_text_file(dir / "python.log");
    return profile;
}

TEST(BrowserCookies, TheExtractorReadsTheStoreAndTheSessionSendsAndExportsIt) {
    TempDir dir;
    const auto profile = firefox_profile(dir);
    // Each request gets the same answer and sets b_nut, so the first request must go out without
    // that cookie and the second with it.
    LoopbackApi api([](const HttpRequest&) {
        HttpResponse response = HttpResponse::json(R"({"code": 0, "data": {"meta": {}}})");
        response.headers.emplace_back("Set-Cookie", "b_nut=answer; Path=/");
        return response;
    });

    // The real export, watched: the browser's cookies pass through a folder of the user's alone.
    std::filesystem::path exported_from;
    // Both start as no permissions at all, so the checks below fail if the hook never runs.
    std::filesystem::perms folder_mode{}, file_mode{};
    ClientHooks hooks;
    hooks.export_browser_cookies = [&](const std::string& source, const std::filesystem::path& target) {
        clipwell::extractor::export_browser_cookies(source, target);
        exported_from = target;
        // The modes are read inside the hook because the folder is gone again once the client is
        // open. The mask keeps the nine read, write and execute bits and drops set-uid, set-gid
        // and sticky.
        folder_mode =
            std::filesystem::status(target.parent_path()).permissions() & std::filesystem::perms::all;
        file_mode = std::filesystem::status(target).permissions() & std::filesystem::perms::all;
    };
    // The empty fourth argument means no request function, so the client really talks to the
    // loopback server.
    BilibiliCollectionClient client(std::nullopt, "firefox:" + profile.string(), 3, {}, hooks);
    {
        ClientScope scope(client);
        EXPECT_THAT(exported_from.parent_path().filename().string(),
                    ::testing::StartsWith("clipwell-cookies-"));
        EXPECT_EQ(folder_mode, std::filesystem::perms::owner_all);
        EXPECT_EQ(file_mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_FALSE(std::filesystem::exists(exported_from.parent_path()))
            << "removed once the session has it";
        client.series_info("9");
        client.series_info("9");
        // Neither folder exists yet, so the export has to create them. It runs while the scope
        // still holds the session open.
        client.export_cookies(dir / "nested" / "dir" / "cookies.txt");
    }
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The whole header is compared, which also shows that the expired cookie for the other host is
    // not sent.
    EXPECT_EQ(requests[0].header("cookie"), "SESSDATA=from-browser");
    EXPECT_THAT(requests[1].header("cookie"), HasSubstr("b_nut=answer"));
    EXPECT_THAT(requests[1].header("cookie"), HasSubstr("SESSDATA=from-browser"));

    const std::string exported = clipwell::read_text_file(dir / "nested" / "dir" / "cookies.txt");
    EXPECT_THAT(exported, ::testing::StartsWith("# Netscape HTTP Cookie File\n"));
    // The fields are host, subdomains too, path, secure, expiry, name and value. The second is
    // FALSE for this bare host and TRUE for .example.com below.
    EXPECT_THAT(exported, HasSubstr("127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tSESSDATA\tfrom-browser\n"));
    EXPECT_THAT(exported, HasSubstr("\tb_nut\tanswer\n"));                                // session cookie
    EXPECT_THAT(exported, HasSubstr(".example.com\tTRUE\t/\tFALSE\t1000\told\tgone\n"));  // expired
    EXPECT_EQ(std::filesystem::status(dir / "nested" / "dir" / "cookies.txt").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(BrowserCookies, ALockedDatabaseSurfacesWithTheExtractorsWords) {
    TempDir dir;
    const auto extractor = dir / "yt-dlp";
    clipwell::write_text_file(
        extractor,
        "#!/bin/sh\n"
        "echo 'Extracting cookies from chrome' >&2\n"
        "echo \"PermissionError: [WinError 32] The process cannot access the file because it "
        "is being used by another process: 'Cookies'\" >&2\n"
        "exit 1\n");
    // The script is started as a program, so it needs the execute bit.
    std::filesystem::permissions(extractor, std::filesystem::perms::owner_all);
    ScopedEnv env;
    env.set("CLIPWELL_YTDLP", extractor.string());

    // Built outside the try block: only opening the client may raise the expected error.
    DouyinCollectionClient client(std::nullopt, "chrome:Profile 1");
    try {
        ClientScope scope(client);
        FAIL() << "opened";
    } catch (const clipwell::ClipwellError& error) {
        // The script's progress line is dropped; only the error line follows the fixed prefix.
        EXPECT_STREQ(
            error.what(),
            "读取浏览器 Cookie 失败：PermissionError: [WinError 32] The process cannot access the file "
            "because it is being used by another process: 'Cookies'");
        // current_exception gives the error only while it is being handled, so this call has to
        // stay inside the catch block.
        const auto locked = clipwell::browser_cookie_lock_error(std::current_exception(), "chrome:Profile 1");
        ASSERT_TRUE(locked.has_value());
        EXPECT_EQ(locked->browser, "chrome");
    }
    EXPECT_FALSE(client.is_open());
}

TEST(BrowserCookies, AMissingExtractorOrSourceFailsAtOpen) {
    ScopedEnv env;
    env.set("CLIPWELL_YTDLP", "/nonexistent/yt-dlp");
    DouyinCollectionClient client(std::nullopt, std::nullopt);
    // Braces make this a temporary object. With parentheses the statement would declare a new
    // variable named client and open nothing.
    EXPECT_THROW(ClientScope<DouyinCollectionClient>{client}, clipwell::ClipwellError);

    // Unset so that the missing extractor path cannot be the cause of the next error.
    env.unset("CLIPWELL_YTDLP");
    DouyinCollectionClient unsupported(std::nullopt, "safari");
    EXPECT_EQ(error_text([&] { ClientScope scope(unsupported); }),
              "不支持的浏览器：safari；可选：brave, chrome, edge, firefox");
}

// The exported cookie file is what the extractor reads for every episode: a media server that answers only
// with the listing session's cookie must serve the real extractor.
TEST(ExportedCookies, TheExtractorDownloadsWithThem) {
    TempDir dir;
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-loglevel", "error",
                   "-f",     "lavfi",    "-i",        "testsrc=size=64x48:rate=10",
                   "-f",     "lavfi",    "-i",        "sine=frequency=440:sample_rate=16000",
                   "-t",     "1",        "-c:v",      "mpeg4",
                   "-c:a",   "aac",      "-shortest", (dir / "clip.mp4").string()},
                  dir / "ffmpeg.log"),
              0)
        << clipwell::read_text_file(dir / "ffmpeg.log");
    const std::string media = clipwell::read_text_file(dir / "clip.mp4");

    LoopbackApi api([&](const HttpRequest& request) {
        if (request.path == "/clip.mp4") {
            // Answering 403 without the cookie is what makes the last download in this test fail.
            if (request.header("cookie").find("ttwid=listing-session") == std::string::npos) {
                return HttpResponse::text(403, "cookie required");
            }
            return clipwell::testing::ranged_response(request, media, "video/mp4");
        }
        HttpResponse response =
            HttpResponse::json(R"({"status_code": 0, "aweme_detail": {"aweme_id": "1"}})");
        // No Max-Age makes this a session cookie, exported with expiry 0, and HttpOnly becomes the
        // #HttpOnly_ prefix on its host.
        response.headers.emplace_back("Set-Cookie", "ttwid=listing-session; Path=/; HttpOnly");
        response.headers.emplace_back("Set-Cookie", "persistent=yes; Path=/; Max-Age=3600");
        return response;
    });

    DouyinCollectionClient client(std::nullopt, std::nullopt);
    ClientScope scope(client);
    // Must precede the export, since this answer is what puts the cookies into the session.
    client.video_detail("1");
    client.export_cookies(dir / "cookies.txt");
    EXPECT_THAT(clipwell::read_text_file(dir / "cookies.txt"),
                HasSubstr("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tttwid"));

    const auto address = api.server().url("/clip.mp4");
    // The user's own yt-dlp configuration is ignored, as it could change the output name or supply
    // other cookies.
    ASSERT_EQ(run({"yt-dlp", "--ignore-config", "--no-progress", "--cookies", (dir / "cookies.txt").string(),
                   "-o", (dir / "download.%(ext)s").string(), address},
                  dir / "yt-dlp.log"),
              0)
        << clipwell::read_text_file(dir / "yt-dlp.log");
    EXPECT_EQ(clipwell::read_text_file(dir / "download.mp4"), media);

    // Without the cookies the same download is refused, so the file above came through them.
    EXPECT_NE(
        run({"yt-dlp", "--ignore-config", "--no-progress", "-o", (dir / "refused.%(ext)s").string(), address},
            dir / "refused.log"),
        0);
}

}  // namespace
}  // namespace clipwell::collection
