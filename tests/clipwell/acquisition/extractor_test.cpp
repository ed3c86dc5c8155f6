#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "clipwell/acquisition/extractor.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/acquisition/source_internal.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/system_errors.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "processes.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace clipwell {
namespace {

using namespace clipwell::testing;
using Clock = std::chrono::steady_clock;
using clipwell::testing::processes_mentioning;

// Real yt-dlp against media served on loopback. The fixtures are generated once for the whole suite.
class ExtractorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        site_ = new MediaSite();
        write_file(
            site_->root() / "page.html",
            "<html><head><title>带字幕的页面</title></head><body>"
            "<video src=\"/clip.mp4\"><track kind=\"subtitles\" src=\"/sub.vtt\" srclang=\"en\"></video>"
            "</body></html>");
        write_file(site_->root() / "sub.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static void write_file(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string mp4_bytes() { return read_file(site_->fixtures().mp4); }

    static ExtractorOptions options_with(const std::string& format, const fs::path& outtmpl,
                                         std::vector<ProgressStatus>* statuses,
                                         const CancellationCheck& cancel = {}) {
        ExtractorOptions options = _download_options({});
        options.set("format", format).set("outtmpl", path_to_utf8(outtmpl));
        if (statuses) {
            options.set(
                "progress_hooks",
                std::vector<ExtractorProgressHook>{make_progress_hook(
                    [statuses](const ProgressStatus& status) { statuses->push_back(status); }, cancel)});
        }
        return options;
    }

    // Media generated once for the suite; tests that look at request logs start servers of their own on it.
    static MediaSite* site_;
    TempDir work_;
};

MediaSite* ExtractorTest::site_ = nullptr;

TEST(ProgressLine, OneRecordBecomesOneTypedStatus) {
    struct Case {
        const char* line;
        std::optional<ProgressStatus> expected;
    };
    const std::vector<Case> cases = {
        // The extractor's display texts and keys the program does not read are left behind.
        {R"({"status": "downloading", "downloaded_bytes": 1024, "total_bytes": 4096, "speed": 512.5, "eta": 6,
             "_percent_str": " 25.0%", "filename": "video.mp4"})",
         ProgressStatus{.stage = ProgressStage::downloading,
                        .downloaded_bytes = 1024,
                        .total_bytes = 4096,
                        .speed = 512.5,
                        .eta = 6}},
        {R"({"status": "finished", "downloaded_bytes": 4096, "total_bytes_estimate": 4100.5})",
         ProgressStatus{
             .stage = ProgressStage::finished, .downloaded_bytes = 4096, .total_bytes_estimate = 4100.5}},
        {R"({"status": "error"})", ProgressStatus{.stage = ProgressStage::other}},
        {R"({"downloaded_bytes": "500", "speed": null, "eta": true})",
         ProgressStatus{.stage = ProgressStage::other}},
        // A zero or absent total gives way to the estimate; one that is no number leaves no total at all.
        {R"({"status": "downloading", "total_bytes": 0, "total_bytes_estimate": 10})",
         ProgressStatus{.total_bytes = 0, .total_bytes_estimate = 10}},
        {R"({"status": "downloading", "total_bytes": null, "total_bytes_estimate": 10})",
         ProgressStatus{.total_bytes_estimate = 10}},
        {R"({"status": "downloading", "total_bytes": "1000", "total_bytes_estimate": 10})", ProgressStatus{}},
        {R"([1, 2])", std::nullopt},
        {R"("downloading")", std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.line);
        EXPECT_EQ(progress_status_from_json(Json::parse(each.line)), each.expected);
    }
    EXPECT_EQ((ProgressStatus{.total_bytes = 0, .total_bytes_estimate = 10}).expected_total(), 10.0);
    EXPECT_EQ((ProgressStatus{.total_bytes = 20, .total_bytes_estimate = 10}).expected_total(), 20.0);
}

TEST_F(ExtractorTest, ReadsInfoRecordsOfADirectMp4AndADashManifest) {
    HttpServer& server = site_->server();

    const Json mp4 = extractor::read_info(server.url("/clip.mp4"), _download_options({}));
    EXPECT_EQ(mp4["id"], "clip");
    EXPECT_EQ(mp4["webpage_url"], server.url("/clip.mp4"));
    ASSERT_TRUE(mp4["formats"].is_array());
    EXPECT_EQ(mp4["formats"].size(), 1u);

    const Json dash = extractor::read_info(server.url("/dash/manifest.mpd"), _download_options({}));
    ASSERT_TRUE(dash["formats"].is_array());
    int video_only = 0, audio_only = 0;
    for (const Json& format : dash["formats"]) {
        const std::string vcodec = format.value("vcodec", "none"), acodec = format.value("acodec", "none");
        if (vcodec.starts_with("avc1") && acodec == "none") ++video_only;
        if (vcodec == "none" && acodec.starts_with("mp4a")) ++audio_only;
    }
    EXPECT_EQ(video_only, 1);
    EXPECT_EQ(audio_only, 1);
    // What the metadata record takes from a real record, and the address when webpage_url is missing.
    EXPECT_EQ(_safe_video_metadata(dash, "ignored"),
              (VideoMetadata{"manifest", "manifest", "manifest", server.url("/dash/manifest.mpd"), "", ""}));
    Json without_page = dash;
    without_page.erase("webpage_url");
    EXPECT_EQ(_safe_video_metadata(without_page, "https://address/").url, "https://address/");

    // A share text around the address; the record comes from the info record.
    const auto [metadata, info] = extract_video_metadata("看看这个 " + server.url("/clip.mp4") + "，好看");
    EXPECT_EQ(metadata, (VideoMetadata{"clip", "clip", "clip", server.url("/clip.mp4"), "", ""}));
    ASSERT_EQ(info["formats"].size(), 1u);
    EXPECT_EQ(info["formats"][0]["url"], server.url("/clip.mp4"));
}

TEST_F(ExtractorTest, DownloadsWithProgressAndWritesSubtitlesOnly) {
    HttpServer server(static_files(site_->root()));
    const fs::path dir = work_ / "任务 目录";  // paths outside ASCII reach the extractor intact
    std::vector<ProgressStatus> statuses;
    const Json info = extractor::download(server.url("/clip.mp4"),
                                          options_with("best[vcodec^=h264]/best[vcodec^=avc]/best/bestvideo",
                                                       dir / "video.%(ext)s", &statuses));
    EXPECT_EQ(info["id"], "clip");
    EXPECT_EQ(read_file(dir / "video.mp4"), mp4_bytes());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().stage, ProgressStage::finished);
    EXPECT_EQ(statuses.back().total_bytes, static_cast<double>(mp4_bytes().size()));
    for (const ProgressStatus& status : statuses) EXPECT_TRUE(status.downloaded_bytes.has_value());

    // Only the video-only representation of the DASH manifest.
    statuses.clear();
    extractor::download(
        server.url("/dash/manifest.mpd"),
        options_with("bestvideo[vcodec^=avc1][ext=mp4]/bestvideo", dir / "video-source.%(ext)s", &statuses));
    EXPECT_TRUE(fs::exists(dir / "video-source.mp4"));
    EXPECT_EQ(statuses.back().stage, ProgressStage::finished);

    // Subtitle tracks alone: the page offers "en" as a manual subtitle.
    const Json page = extractor::read_info(server.url("/page.html"), _download_options({}));
    ASSERT_EQ(pick_subtitle_language(page), "en");
    ExtractorOptions subtitle = _download_options({});
    subtitle.set("outtmpl", path_to_utf8(dir / "subtitle.%(ext)s"))
        .set("skip_download", true)
        .set("writesubtitles", true)
        .set("writeautomaticsub", false)
        .set("subtitleslangs", std::vector<std::string>{"en"})
        .set("subtitlesformat", "vtt/best");
    extractor::download(server.url("/page.html"), subtitle);
    EXPECT_EQ(read_file(dir / "subtitle.en.vtt"), read_file(site_->root() / "sub.vtt"));
    EXPECT_FALSE(fs::exists(dir / "subtitle.mp4"));
}

TEST_F(ExtractorTest, CancellingFromTheProgressHookStopsTheDownloadAndTheNextRunResumes) {
    // Slow enough that the rest of the body takes many seconds after the stop is asked: a loaded machine may
    // be late to read a report, never that late.
    HttpServer slow(throttled(static_files(site_->root()), 512, std::chrono::milliseconds(250)));
    std::atomic<bool> cancel{false};
    std::vector<ProgressStatus> statuses;
    const CancellationCheck check = [&] { return cancel.load(); };
    ExtractorOptions options = options_with("best", work_.path() / "video.%(ext)s", &statuses, check);
    // A report well into the body asks to stop (the extractor's write buffer has reached the file by then);
    // the next report raises inside the hook.
    Clock::time_point asked;
    const DownloadProgress report = [&](const ProgressStatus& status) {
        statuses.push_back(status);
        if (!cancel && status.downloaded_bytes.value_or(0) >= 4096) {
            asked = Clock::now();
            cancel = true;
        }
    };
    options.set("progress_hooks", std::vector<ExtractorProgressHook>{make_progress_hook(report, check)});
    try {
        // Only the hook can stop this download: no check is polled beside it.
        extractor::download(slow.url("/clip.mp4"), options);
        FAIL() << "expected DownloadCancelled";
    } catch (const DownloadCancelled& error) {
        EXPECT_STREQ(error.what(), "用户取消了下载。");
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    EXPECT_TRUE(processes_mentioning(slow.url("/clip.mp4")).empty());
    ASSERT_TRUE(cancel);
    // Stopped at the next report (the extractor reports once per block it reads), not at the end.
    EXPECT_EQ(statuses.back().stage, ProgressStage::downloading);
    EXPECT_FALSE(fs::exists(work_ / "video.mp4"));
    EXPECT_LT(took, std::chrono::seconds(5)) << took.count() << " ms";
    std::cout << "cancelled " << took.count() << " ms after the request\n";

    // The partial file stays and the next run continues it with a range request.
    const fs::path partial = work_ / "video.mp4.part";
    ASSERT_TRUE(fs::exists(partial));
    const auto partial_size = fs::file_size(partial);
    EXPECT_GT(partial_size, 0u);
    EXPECT_LT(partial_size, mp4_bytes().size());
    HttpServer fast(static_files(site_->root()));
    extractor::download(fast.url("/clip.mp4"), options_with("best", work_.path() / "video.%(ext)s", nullptr));
    EXPECT_EQ(read_file(work_ / "video.mp4"), mp4_bytes());
    bool resumed = false;
    for (const HttpRequest& request : fast.requests()) {
        const std::string range = request.header("range");
        resumed = resumed || range.starts_with("bytes=" + std::to_string(partial_size) + "-");
    }
    EXPECT_TRUE(resumed);
}

TEST_F(ExtractorTest, CancellingWhileTheExtractorIsSilentStopsWithinASecond) {
    std::atomic<bool> release{false};
    HttpServer stalled([&](const HttpRequest&) {
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return HttpResponse::text(500, "late");
    });
    std::atomic<bool> cancel{false};
    Clock::time_point asked_at;
    std::thread canceller([&] {
        // Wait until the extractor is waiting on the server, then ask to stop.
        for (int i = 0; i < 1500 && stalled.requests().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        asked_at = Clock::now();
        cancel = true;
    });
    EXPECT_THROW(
        extractor::read_info(stalled.url("/stall.mp4"), _download_options({}), [&] { return cancel.load(); }),
        DownloadCancelled);
    const auto stopped = Clock::now();
    canceller.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(stopped - asked_at);
    // Polled every 50 ms, then at most half a second of grace before the kill: well within a second.
    EXPECT_LT(took, std::chrono::seconds(1)) << took.count() << " ms";
    std::cout << "cancelled " << took.count() << " ms after the request\n";
    EXPECT_FALSE(stalled.requests().empty());
    EXPECT_TRUE(processes_mentioning(stalled.url("/stall.mp4")).empty());
    release = true;
}

TEST_F(ExtractorTest, FailuresCarryTheExtractorsOwnWordsAndTheCauseChain) {
    HttpServer server(static_files(site_->root()));
    HttpServer closed([](const HttpRequest&) { return HttpResponse::text(200, ""); });
    const std::string unreachable = closed.url("/gone.mp4");
    closed.stop();

    struct Case {
        std::string address;
        std::string words;        // the extractor's, kept in the cause
        std::string explanation;  // what the user reads
    };
    for (const auto& [address, words, explanation] :
         std::vector<Case>{{server.url("/missing.mp4"), "HTTP Error 404", "网站上没有这个页面（HTTP 404）"},
                           {unreachable, "Connection refused", "无法连接到网站（连接被拒绝）"}}) {
        SCOPED_TRACE(address);
        try {
            extract_video_metadata(address);
            FAIL() << "expected ClipwellError";
        } catch (const ClipwellError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with("读取视频信息失败：" + explanation)) << message;
            EXPECT_EQ(message.find("report this issue"), std::string::npos) << message;
            EXPECT_EQ(message.find("Traceback"), std::string::npos) << message;
            // ClipwellError → ExtractorError (the same words) → ChildProcessError (exit status, all of
            // stderr).
            std::vector<std::string> chain;
            const ChildProcessError* child = nullptr;
            walk_error_chain(std::make_exception_ptr(error), [&](const std::exception& link) {
                chain.push_back(link.what());
                if (auto* process = dynamic_cast<const ChildProcessError*>(&link)) child = process;
            });
            ASSERT_GE(chain.size(), 3u);
            EXPECT_NE(chain[1].find(words), std::string::npos) << chain[1];
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->exit_status(), 1);
            EXPECT_NE(child->stderr_text().find(words), std::string::npos);
        }
    }
    EXPECT_TRUE(processes_mentioning(server.url("/")).empty());
}

TEST_F(ExtractorTest, MissingBrokenOrMisbehavingExtractor) {
    HttpServer server(static_files(site_->root()));
    const auto message_of = [](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const ClipwellError& error) {
            return error.what();
        }
        return "<no error>";
    };
    // A malformed cookie source fails before the network is touched.
    EXPECT_EQ(message_of([&] {
                  extract_video_metadata(server.url("/clip.mp4"), {.cookies_from_browser = "safari"});
              }),
              "不支持的浏览器：safari；可选：brave, chrome, edge, firefox");
    EXPECT_TRUE(server.requests().empty());

    ScopedEnv env;
    env.set(EXTRACTOR_EXECUTABLE_ENV, path_to_utf8(work_ / "no-such-yt-dlp"));
    EXPECT_EQ(message_of([&] { extract_video_metadata(server.url("/clip.mp4")); }),
              EXTRACTOR_MISSING_MESSAGE);
    EXPECT_EQ(message_of([&] { extractor::download(server.url("/clip.mp4"), ExtractorOptions{}); }),
              EXTRACTOR_MISSING_MESSAGE);

    // Stand-ins for fault injection: one answers with a JSON list, one reports a locked cookie database.
    const fs::path list_answer = work_ / "list-extractor";
    write_file(list_answer, "#!/bin/sh\necho '[1, 2]'\n");
    const fs::path locked = work_ / "locked-extractor";
    write_file(
        locked,
        "#!/bin/sh\necho 'ERROR: Could not copy Chrome cookie database. See https://x for more info' >&2\n"
        "exit 1\n");
    const fs::path deep = work_ / "deep-extractor";
    write_file(deep, R"sh(#!/bin/sh
exec python3 -c "print('{\"id\": \"1\", \"formats\": ' + '[' * 300000 + ']' * 300000 + '}')"
)sh");
    for (const fs::path& script : {list_answer, locked, deep}) {
        fs::permissions(script, fs::perms::owner_all);
    }
    env.set(EXTRACTOR_EXECUTABLE_ENV, path_to_utf8(list_answer));
    EXPECT_EQ(message_of([&] { extract_video_metadata(server.url("/clip.mp4")); }),
              EXTRACTOR_INVALID_INFO_MESSAGE);

    // An info record nested beyond the JSON limit is refused, not walked.
    env.set(EXTRACTOR_EXECUTABLE_ENV, path_to_utf8(deep));
    EXPECT_EQ(message_of([&] { extract_video_metadata(server.url("/clip.mp4")); }),
              "读取视频信息失败：JSON 数据嵌套超过 256 层，不可接受。");

    env.set(EXTRACTOR_EXECUTABLE_ENV, path_to_utf8(locked));
    try {
        extract_video_metadata(server.url("/clip.mp4"), {.cookies_from_browser = "chrome"});
        FAIL() << "expected ClipwellError";
    } catch (const ClipwellError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "读取视频信息失败：ERROR: Could not copy Chrome cookie database");
        const auto classified = browser_cookie_lock_error(std::current_exception(), std::string("chrome"));
        ASSERT_TRUE(classified);
        EXPECT_EQ(classified->browser, "chrome");
    }
}

TEST_F(ExtractorTest, ExportsABrowserCookieStoreToANetscapeCookieFile) {
    // A Firefox profile with a cookie database of the browser's own layout.
    const fs::path profile = work_ / "profile";
    fs::create_directories(profile);
    run_program(
        {"python3", "-c",
         "import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "db.execute('CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL "
         "DEFAULT \\'\\', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, "
         "creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER)')\n"
         "db.execute(\"INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure) VALUES "
         "('sessionid', 'abc123', '.douyin.com', '/', 4102444800, 1)\")\n"
         "db.commit()\n",
         path_to_utf8(profile / "cookies.sqlite")});
    const fs::path target = work_ / "collection" / "cookies.txt";
    // An earlier export is replaced, not merged into.
    fs::create_directories(target.parent_path());
    fs::permissions(target.parent_path(), fs::perms::owner_all);
    std::ofstream(target, std::ios::binary)
        << "# Netscape HTTP Cookie File\n.stale.example\tTRUE\t/\tFALSE\t4102444800\told\tvalue\n";
    extractor::export_browser_cookies("firefox:" + path_to_utf8(profile), target);
    const std::string cookies = read_file(target);
    EXPECT_TRUE(cookies.starts_with("# Netscape HTTP Cookie File")) << cookies;
    EXPECT_NE(cookies.find(".douyin.com\tTRUE\t/\tTRUE\t4102444800\tsessionid\tabc123"), std::string::npos)
        << cookies;
    EXPECT_EQ(cookies.find("stale.example"), std::string::npos) << cookies;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

    // A folder that is not there yet is made the user's alone.
    const fs::path nested = work_ / "new" / "private" / "cookies.txt";
    extractor::export_browser_cookies("firefox:" + path_to_utf8(profile), nested);
    EXPECT_EQ(fs::status(nested.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(nested).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(nested), cookies);

    try {
        extractor::export_browser_cookies("firefox:" + path_to_utf8(work_ / "no-profile"),
                                          work_ / "collection" / "other.txt");
        FAIL() << "expected ClipwellError";
    } catch (const ClipwellError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("读取浏览器 Cookie 失败：", 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find("could not find firefox cookies database"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(work_ / "collection" / "other.txt"));
    EXPECT_THROW(extractor::export_browser_cookies("safari", work_ / "x.txt"), ClipwellError);
}

// Cookies are credentials: they never land where others may look, and a failed read leaves no part of a file.
TEST_F(ExtractorTest, ACookieExportIsTheUsersAloneAndWhole) {
    const fs::path shared = work_ / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_THROW(extractor::export_browser_cookies("chrome", shared / "cookies.txt"), std::invalid_argument);
    EXPECT_TRUE(fs::is_empty(shared));

    // An extractor that writes half a cookie jar and then fails, the way a locked database ends a read.
    const fs::path half_writer = work_ / "half-writer";
    write_file(half_writer, R"sh(#!/bin/sh
while [ $# -gt 0 ]; do
  if [ "$1" = --cookies ]; then printf '.douyin.com	TRUE	/	TRUE	0	sessionid	cut' >> "$2"; fi
  shift
done
echo 'ERROR: Could not copy Chrome cookie database' >&2
exit 1
)sh");
    fs::permissions(half_writer, fs::perms::owner_all);
    ScopedEnv env;
    env.set(EXTRACTOR_EXECUTABLE_ENV, path_to_utf8(half_writer));
    const fs::path folder = work_ / "private";
    const fs::path target = folder / "cookies.txt";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    write_file(target, "# Netscape HTTP Cookie File\n");
    try {
        extractor::export_browser_cookies("chrome", target);
        FAIL() << "expected ClipwellError";
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "读取浏览器 Cookie 失败：ERROR: Could not copy Chrome cookie database");
        const auto locked = browser_cookie_lock_error(std::current_exception(), std::string("chrome"));
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->browser, "chrome");
    }
    EXPECT_EQ(read_file(target), "# Netscape HTTP Cookie File\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace clipwell
