/*
 * Checks the command line at two levels. The first tests call the parser inside this process and
 * look at its options, exit code and printed text. The CollectionRunTest cases start the program
 * as a child process against a local site, then judge it by exit code, output, the manifest on
 * disk, leftover temporary directories and the site's request counts. Slow or failing behaviour is
 * switched on at the site before the child starts, and the manifest can be read once a run has
 * created the collection directory.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "apps/collection/command_line.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "collection_site.h"

// The collection command line end to end: the built executable, the loopback site above and the real yt-dlp.
namespace clipwell::collection {
namespace {

using namespace testing_support;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

// Calls the parser as main would, with the program name in front as argv[0]. The pointers in argv
// borrow from the strings in arguments, so they are gathered after the insert, which may move
// those strings.
ParsedCollectionCommandLine parse(std::vector<std::string> arguments, std::string* errors = nullptr) {
    arguments.insert(arguments.begin(), "download_collection");
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    std::ostringstream out, err;
    auto parsed = parse_collection_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
    // Error text comes first, so a caller can check how it begins; help and failures both arrive
    // through this one string.
    if (errors) *errors = err.str() + out.str();
    return parsed;
}

TEST(CollectionCommandLine, DefaultsAndValues) {
    const auto defaults = parse({"https://v.douyin.com/x/"});
    ASSERT_TRUE(defaults.options);
    EXPECT_EQ(defaults.options->url, "https://v.douyin.com/x/");
    EXPECT_EQ(defaults.options->output_dir, "collections");
    EXPECT_EQ(defaults.options->start, 1);
    // No limit is an empty optional rather than a number, which is how "to the end of the
    // collection" differs from a count.
    EXPECT_FALSE(defaults.options->limit);
    EXPECT_EQ(defaults.options->retries, 3);
    EXPECT_EQ(defaults.options->delay, 1.0);
    EXPECT_FALSE(defaults.options->list_only);
    EXPECT_FALSE(defaults.options->cookies_from_browser);
    EXPECT_FALSE(defaults.options->proxy);

    const auto given = parse({"u", "--output-dir", "out", "--cookies-from-browser", "chrome:Profile 1",
                              "--proxy", "socks5://127.0.0.1:1", "--start", "5", "--limit", "2", "--retries",
                              "4", "--delay", "0", "--list-only"});
    ASSERT_TRUE(given.options);
    EXPECT_EQ(given.options->output_dir, "out");
    EXPECT_EQ(given.options->cookies_from_browser, "chrome:Profile 1");
    EXPECT_EQ(given.options->proxy, "socks5://127.0.0.1:1");
    EXPECT_EQ(given.options->start, 5);
    EXPECT_EQ(given.options->limit, 2);
    EXPECT_EQ(given.options->retries, 4);
    // Zero is a valid delay, unlike start, limit and retries, which must be greater than 0.
    EXPECT_EQ(given.options->delay, 0.0);
    EXPECT_TRUE(given.options->list_only);

    std::string help;
    EXPECT_EQ(parse({"--help"}, &help).exit_code, 0);
    for (const char* text :
         {COLLECTION_PROGRAM_DESCRIPTION, "合集页面、合集内视频地址或完整分享文案",
          "合集输出目录，默认 collections", "HTTP/SOCKS 代理", "从第几集开始下载，默认 1",
          "本次最多处理多少个视频；默认处理到合集末尾", "接口和单视频失败重试次数，默认 3",
          "每个视频之间等待的秒数，默认 1", "只刷新 collection.json，不下载视频", "BROWSER[:PROFILE]"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
    // Help and usage errors speak Chinese and show one usage text.
    std::string usage;
    // An empty line lacks the required url and so prints the usage followed by the error. Cutting
    // at the error prefix leaves the bare usage, which must be the exact beginning of the help. If
    // the prefix were absent, erase would throw on npos and fail the test.
    parse({}, &usage);
    usage.erase(usage.find("download_collection：错误："));
    EXPECT_TRUE(help.starts_with(usage)) << help;
    for (const char* text : {"位置参数：", "选项：", "-h,--help", "显示帮助并退出"})
        EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    // These are headings and help words CLI11 prints by default; one of them showing up means a
    // text was left untranslated.
    for (const char* english : {"Usage", "Positionals", "Options", "Print this help"})
        EXPECT_EQ(help.find(english), std::string::npos) << english << "\n" << help;

    // The validators hand on the value without its blanks.
    const auto blanks =
        parse({"u", "--start", " 2 ", "--limit", "3 ", "--retries", " 4", "--delay", " 0.5 "});
    ASSERT_TRUE(blanks.options);
    EXPECT_EQ(blanks.options->start, 2);
    EXPECT_EQ(blanks.options->limit, 3);
    EXPECT_EQ(blanks.options->retries, 4);
    // 0.5 has an exact binary form, so comparing doubles for equality is sound here.
    EXPECT_EQ(blanks.options->delay, 0.5);
}

TEST(CollectionCommandLine, MalformedCommandLinesEndWithTwo) {
    // One bad command line and the text that must directly follow the program's error prefix. The
    // text may be just the start of the message, as in the browser case, which stops at the option
    // name.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // Two wordings are told apart: a number that reads well but is out of range ("-3", "0",
    // "-0.5") names the rule, while text that is no usable number quotes the value. 99999999999 is
    // above 2147483647, the largest 32-bit int, and twenty nines exceed even 64 bits, so both
    // count as unreadable. "nan", "inf" and "0x10" are listed because strtod would accept them.
    const std::vector<Case> cases = {
        {"no retries", {"u", "--retries", "0"}, "--retries: 必须是大于 0 的整数"},
        {"negative start", {"u", "--start", "-3"}, "--start: 必须是大于 0 的整数"},
        {"no episodes", {"u", "--limit", "0"}, "--limit: 必须是大于 0 的整数"},
        {"fractional start", {"u", "--start", "1.5"}, "--start: 无效的值：'1.5'"},
        {"retries in words", {"u", "--retries", "abc"}, "--retries: 无效的值：'abc'"},
        {"retries beyond what is held",
         {"u", "--retries", "99999999999"},
         "--retries: 无效的值：'99999999999'"},
        {"start beyond every number",
         {"u", "--start", "99999999999999999999"},
         "--start: 无效的值：'99999999999999999999'"},
        {"negative delay", {"u", "--delay", "-0.5"}, "--delay: 不能小于 0"},
        {"delay not a number", {"u", "--delay", "nan"}, "--delay: 无效的值：'nan'"},
        {"delay in words", {"u", "--delay", "x"}, "--delay: 无效的值：'x'"},
        {"hexadecimal delay", {"u", "--delay", "0x10"}, "--delay: 无效的值：'0x10'"},
        {"endless delay", {"u", "--delay", "inf"}, "--delay: 无效的值：'inf'"},
        {"unsupported browser", {"u", "--cookies-from-browser", "safari"}, "--cookies-from-browser"},
        {"no address", {}, "缺少必填参数：url"},
        {"unknown option", {"u", "--bogus"}, "无法识别的参数：--bogus"},
        {"option without its value", {"u", "--start"}, "--start 缺少取值"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors;
        const auto parsed = parse(c.arguments, &errors);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exit_code, 2) << errors;
        EXPECT_NE(errors.find("download_collection：错误：" + c.expected), std::string::npos) << errors;
        // The usage has to come before the error, not after it.
        EXPECT_TRUE(errors.starts_with("用法：download_collection [-h]")) << errors;
    }
}

TEST(CollectionCommandLine, DelayReadsTheSameUnderACommaLocale) {
    // With a decimal comma in force, strtod would stop at the point and read "0.5" as 0. The test
    // needs such a locale on the machine and is skipped where there is none.
    clipwell::testing::ScopedLocale locale(clipwell::testing::COMMA_LOCALE);
    if (!locale.active()) GTEST_SKIP() << "locale " << clipwell::testing::COMMA_LOCALE << " is not installed";
    // Blanks and a leading plus are included because std::from_chars, the usual locale-free
    // reader, refuses both by itself.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, double>>{
             {"0.5", 0.5}, {" 2.25 ", 2.25}, {"1e-1", 0.1}, {"+3", 3.0}}) {
        const auto parsed = parse({"u", "--delay", text});
        ASSERT_TRUE(parsed.options) << text;
        EXPECT_EQ(parsed.options->delay, expected) << text;
    }
    std::string errors;
    // The comma form is refused even where the locale writes one half that way.
    EXPECT_EQ(parse({"u", "--delay", "0,5"}, &errors).exit_code, 2);
    EXPECT_NE(errors.find("--delay"), std::string::npos) << errors;
}

// One loopback site, an output root and a private temporary location per test.
class CollectionRunTest : public ::testing::Test {
  protected:
    // TMPDIR points into the test's own directory, so the temporary directories counted there
    // belong to this test's runs and not to other programs.
    CollectionRunTest() {
        fs::create_directories(temp_root());
        env_.set("TMPDIR", temp_root().string());
    }
    // Left uncreated on purpose of the checks below: several tests take its absence as proof that
    // a run wrote nothing.
    fs::path output() const { return work_.path() / "out"; }
    fs::path temp_root() const { return work_.path() / "tmp"; }
    // canonical resolves symbolic links, so the path can be compared with the one the program
    // prints. It throws while the directory does not exist, so call this, manifest_path and
    // manifest after a run has created it.
    fs::path collection_dir() const { return fs::canonical(output() / COLLECTION_TITLE); }
    fs::path manifest_path() const { return collection_dir() / "collection.json"; }
    Json manifest() const { return read_manifest_file(manifest_path()); }
    // The output directory is fixed here; a test that needs another one builds its own argument
    // list.
    std::vector<std::string> args(const std::string& url, std::vector<std::string> extra) const {
        std::vector<std::string> all{url, "--output-dir", output().string()};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    // Whether an episode's media download is under way (the extractor's partial file exists).
    bool downloading(int episode) const {
        std::error_code error;
        // Episode 2 gives "0002-第2集". The fixed three zeros fit one-digit episodes, which is all
        // these sites have.
        const fs::path directory = output() / COLLECTION_TITLE /
                                   ("000" + std::to_string(episode) + "-第" + std::to_string(episode) + "集");
        // This is polled while the child works, so the directory may not exist yet. With the error
        // code passed, a missing directory yields an empty range and the answer is false, and
        // polling goes on.
        for (const auto& file : fs::directory_iterator(directory, error)) {
            if (file.path().extension() == ".part") return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so env_ goes first, while the directory that TMPDIR
    // names is still held by work_.
    TempDir work_;
    ScopedEnv env_;
};

// Five runs share one site and one output directory, so each block starts from the manifest and
// files the earlier ones left. Their order matters.
TEST_F(CollectionRunTest, ListOnlyFullRunRerunAndSelection) {
    CollectionSite site(3);

    // List only: the manifest and nothing else.
    {
        CommandLineRun run(args(site.seed_url(), {"--list-only"}), work_.path());
        ASSERT_EQ(run.wait(), 0) << run.err();
        EXPECT_NE(run.out().find("[collection] 读取合集：测试合集（平台标记 3 集）\n"
                                 "[collection] 实际读取 3 个视频\n"
                                 "清单已更新：" +
                                 manifest_path().string() + "\n"),
                  std::string::npos)
            << run.out();
        const Json listed = manifest();
        EXPECT_EQ(listed["collection_id"], COLLECTION_ID);
        EXPECT_EQ(listed["source_url"], site.seed_url());
        EXPECT_EQ(listed["seed_video_id"], episode_id(1));
        EXPECT_EQ(listed["videos"].size(), 3u);
        for (const Json& entry : listed["videos"]) EXPECT_EQ(entry["status"], "pending");
        EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
        EXPECT_EQ(site.media_requests(1), 0);
    }

    // A full run: video and standalone audio per episode directory, relative paths with "/".
    {
        CommandLineRun run(args(site.seed_url(), {"--delay", "0"}), work_.path());
        ASSERT_EQ(run.wait(), 0) << run.out() << run.err();
        EXPECT_NE(run.out().find("[collection] 第 2 集：第2集\n"), std::string::npos) << run.out();
        EXPECT_NE(run.out().find("合集下载完成：处理 3，成功 3，失败 0，跳过 0\n输出目录：" +
                                 collection_dir().string() + "\n"),
                  std::string::npos)
            << run.out();
        const Json done = manifest();
        for (int episode = 1; episode <= 3; ++episode) {
            const Json& entry = entry_of(done, episode);
            // For episode 2 the manifest must hold "0002-第2集" and "0002-第2集/video.mp4", both
            // relative to the collection directory.
            const std::string directory =
                "000" + std::to_string(episode) + "-第" + std::to_string(episode) + "集";
            EXPECT_EQ(entry["status"], "completed");
            EXPECT_EQ(entry["directory"], directory);
            EXPECT_EQ(entry["video_file"], directory + "/video.mp4");
            EXPECT_EQ(entry["audio_file"], directory + "/audio.wav");
            EXPECT_EQ(entry["error"], "");
            EXPECT_TRUE(fs::is_regular_file(collection_dir() / entry["video_file"].get<std::string>()));
            EXPECT_TRUE(fs::is_regular_file(collection_dir() / entry["audio_file"].get<std::string>()));
        }
        EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
        // The temporary manifest must not remain beside the finished one.
        EXPECT_FALSE(fs::exists(collection_dir() / ".collection.json.tmp"));
    }

    // A rerun skips everything without downloading and without the (long) pause between videos.
    const int requests_before = site.media_requests(1) + site.media_requests(2) + site.media_requests(3);
    {
        const auto started = Clock::now();
        CommandLineRun run(args(site.seed_url(), {"--delay", "60"}), work_.path());
        ASSERT_EQ(run.wait(), 0) << run.err();
        // A single pause would already take 60 seconds, so finishing sooner proves that skipped
        // episodes cause none.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
        EXPECT_NE(run.out().find("合集下载完成：处理 3，成功 0，失败 0，跳过 3"), std::string::npos)
            << run.out();
        EXPECT_EQ(run.out().find("[collection] 第 "), std::string::npos) << run.out();
    }
    EXPECT_EQ(site.media_requests(1) + site.media_requests(2) + site.media_requests(3), requests_before);

    // A deleted audio file makes its episode download again; --start/--limit choose the episodes.
    fs::remove(collection_dir() / entry_of(manifest(), 1)["audio_file"].get<std::string>());
    fs::remove(collection_dir() / entry_of(manifest(), 3)["audio_file"].get<std::string>());
    {
        // Episodes 1 and 3 now lack their audio, and the range covers 2 and 3. Episode 2 is
        // complete and skipped, 3 is downloaded again, which gives handled 2, succeeded 1, skipped
        // 1. Episode 1 lies outside the range and stays without its file.
        CommandLineRun run(args(site.seed_url(), {"--start", "2", "--limit", "2", "--delay", "0"}),
                           work_.path());
        ASSERT_EQ(run.wait(), 0) << run.err();
        EXPECT_NE(run.out().find("合集下载完成：处理 2，成功 1，失败 0，跳过 1"), std::string::npos)
            << run.out();
        EXPECT_NE(run.out().find("[collection] 第 3 集：第3集"), std::string::npos) << run.out();
    }
    EXPECT_TRUE(fs::exists(collection_dir() / entry_of(manifest(), 3)["audio_file"].get<std::string>()));
    // This also needs the manifest to keep the path of the missing file: an empty name would
    // resolve to the collection directory itself, which exists.
    EXPECT_FALSE(fs::exists(collection_dir() / entry_of(manifest(), 1)["audio_file"].get<std::string>()));
    {
        // Starting past the last of three episodes selects nothing, which counts as success.
        CommandLineRun run(args(site.seed_url(), {"--start", "9"}), work_.path());
        ASSERT_EQ(run.wait(), 0) << run.err();
        EXPECT_NE(run.out().find("没有符合范围的可下载视频。\n"), std::string::npos) << run.out();
    }
}

TEST_F(CollectionRunTest, KilledRunResumesAndASecondRunIsRefusedMeanwhile) {
    CollectionSite site(3);
    // Slowing episode 2 holds the first run in the middle of a download, long enough to start a
    // rival and then kill it.
    site.set_slow(2, true);
    CommandLineRun first(args(site.seed_url(), {"--delay", "0"}), work_.path());
    // The partial file of episode 2 shows that the run has got past episode 1, so the states
    // checked after the kill are settled.
    ASSERT_TRUE(eventually([&] { return downloading(2); })) << first.out() << first.err();

    // While the first run holds the collection, a second one fails at once.
    {
        CommandLineRun second(args(site.seed_url(), {"--delay", "0"}), work_.path());
        EXPECT_EQ(second.wait(), 1);
        EXPECT_EQ(second.err(), "错误：另一个合集下载任务正在运行：测试合集\n");
    }

    ::kill(first.pid(), SIGKILL);
    // SIGKILL is 9, so this is 137, the shell's notation for death by signal. Waiting also makes
    // sure the process is gone before its manifest is read.
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
    const Json killed = manifest();
    EXPECT_EQ(entry_of(killed, 1)["status"], "completed");
    // A killed process cannot tidy up, so this status was already on disk while the download was
    // under way.
    EXPECT_EQ(entry_of(killed, 2)["status"], "downloading");
    EXPECT_EQ(entry_of(killed, 3)["status"], "pending");
    EXPECT_EQ(run_temp_dirs(temp_root()).size(),
              1u);  // its cookie file could not be removed by the killed run
    site.set_slow(2, false);

    // The lock died with the process: the next run takes it at once and the merge records the interruption.
    {
        // Listing alone is enough to turn the stale "downloading" into "interrupted"; the other
        // two entries keep their status.
        CommandLineRun list(args(site.seed_url(), {"--list-only"}), work_.path());
        ASSERT_EQ(list.wait(), 0) << list.err();
    }
    EXPECT_EQ(entry_of(manifest(), 2)["status"], "interrupted");
    EXPECT_EQ(entry_of(manifest(), 1)["status"], "completed");
    EXPECT_EQ(entry_of(manifest(), 3)["status"], "pending");
    // The killed run left one directory, and the listing run has cleared it away.
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());

    // Taken before the rerun, so that a repeated download of the finished episode would show as a
    // higher count.
    const int first_episode_requests = site.media_requests(1);
    {
        // Episode 1 is complete and skipped, while the interrupted 2 and the pending 3 are
        // downloaded: succeeded 2, skipped 1.
        CommandLineRun rerun(args(site.seed_url(), {"--delay", "0"}), work_.path());
        ASSERT_EQ(rerun.wait(), 0) << rerun.out() << rerun.err();
        EXPECT_NE(rerun.out().find("合集下载完成：处理 3，成功 2，失败 0，跳过 1"), std::string::npos)
            << rerun.out();
    }
    for (int episode = 1; episode <= 3; ++episode)
        EXPECT_EQ(entry_of(manifest(), episode)["status"], "completed");
    EXPECT_EQ(site.media_requests(1), first_episode_requests);
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
    EXPECT_FALSE(fs::exists(collection_dir() / ".collection.json.tmp"));
}

TEST_F(CollectionRunTest, ConsoleInterruptMarksTheEpisodeAndEndsWith130) {
    CollectionSite site(3);
    site.set_slow(2, true);
    CommandLineRun run(args(site.seed_url(), {"--delay", "0"}), work_.path());
    ASSERT_TRUE(eventually([&] { return downloading(2); })) << run.out() << run.err();
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(-run.pid(), SIGINT);  // Ctrl+C reaches the whole console job
    // A negative pid signals the process group of that number, so the child must lead its own
    // group; the test process stays outside it. 130 is 128 plus SIGINT, which is 2. The 60 seconds
    // are a generous upper bound, not the expected time.
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 130) << run.out() << run.err();
    // Recorded, not asserted: how long a user waits after Ctrl+C (the goal is under a second).
    RecordProperty(
        "seconds_after_interrupt",
        std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count()));
    EXPECT_EQ(run.err(), "已取消。\n");
    const Json stopped = manifest();
    EXPECT_EQ(entry_of(stopped, 1)["status"], "completed");
    // Unlike after SIGKILL, the run itself records the interruption and its reason before it ends,
    // with no later run needed.
    EXPECT_EQ(entry_of(stopped, 2)["status"], "interrupted");
    EXPECT_EQ(entry_of(stopped, 2)["error"], "用户中断");
    EXPECT_EQ(entry_of(stopped, 3)["status"], "pending");
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
    EXPECT_FALSE(fs::exists(collection_dir() / ".collection.json.tmp"));
}

// Ctrl+C while a listing request is in flight stops the request itself: nothing is written.
TEST_F(CollectionRunTest, ConsoleInterruptDuringTheListingEndsWith130) {
    CollectionSite site(3);
    site.set_slow_listing(true);
    CommandLineRun run(args(site.seed_url(), {"--delay", "0"}), work_.path());
    // No partial file exists at this stage, so the site reports when the request has arrived;
    // signalling earlier could hit the program before it is listing.
    ASSERT_TRUE(eventually([&] { return site.listing_requested(); })) << run.out() << run.err();
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(-run.pid(), SIGINT);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 130) << run.out() << run.err();
    RecordProperty(
        "seconds_after_interrupt",
        std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count()));
    EXPECT_EQ(run.err(), "已取消。\n");
    // Even the output root is absent, so it must not be created before the listing has succeeded.
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
}

TEST_F(CollectionRunTest, FailingEpisodeIsRetriedRecordedAndEndsWithOne) {
    CollectionSite site(2);
    site.set_failing(1, true);
    CommandLineRun run(args(site.seed_url(), {"--retries", "2", "--delay", "0"}), work_.path());
    EXPECT_EQ(run.wait(), 1) << run.out() << run.err();
    const Json done = manifest();
    const Json& failed = entry_of(done, 1);
    EXPECT_EQ(failed["status"], "failed");
    const fs::path failed_dir =
        collection_dir() / clipwell::path_from_utf8(failed["directory"].get<std::string>());
    // Passes when the folder is gone or holds something. The directory test comes first because
    // is_empty throws on a missing path.
    EXPECT_FALSE(fs::is_directory(failed_dir) && fs::is_empty(failed_dir))
        << "no empty episode folder is left";
    const std::string error = failed["error"];
    EXPECT_FALSE(error.empty());
    // The limit counts code points, not bytes: 500 Chinese characters take 1500 bytes in UTF-8.
    EXPECT_LE(clipwell::code_point_count(error), 500u);
    // Console and manifest must carry the same error text, shortened alike.
    EXPECT_NE(run.out().find("[collection] 第 1 集重试 2/2：" + error), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("[collection] 第 1 集失败：" + error), std::string::npos) << run.out();
    // With --retries 2 the count ends at 2/2; a line with 3 would mean it ran past the limit.
    EXPECT_EQ(run.out().find("重试 3/"), std::string::npos);
    // One failed episode does not stop the rest, yet the whole run still ends with 1.
    EXPECT_EQ(entry_of(done, 2)["status"], "completed");
    EXPECT_NE(run.out().find("合集下载完成：处理 2，成功 1，失败 1，跳过 0"), std::string::npos) << run.out();
    // Episode failures are reported on standard output; standard error stays empty although the
    // exit code is 1.
    EXPECT_EQ(run.err(), "");
}

TEST_F(CollectionRunTest, ListingFailureWritesNothingAndPrintsTheError) {
    CollectionSite site(1);
    // The address given is not the site's own; it is refused before any output folder is made.
    CommandLineRun run(args("https://b23.tv/abc", {}), work_.path());
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.err(), "错误：无法识别 Bilibili 合集地址；请粘贴“合集”页面的完整 URL。\n");
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(CollectionRunTest, AnOutputFolderUnderAFileIsRefusedInTheProgramsWords) {
    CollectionSite site(1);
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // program starts.
    std::ofstream(work_.path() / "file") << "x";
    // A regular file as parent makes directory creation fail for every user, root included, which
    // a permission setting would not.
    const fs::path under_file = work_.path() / "file" / "out";
    CommandLineRun run({site.seed_url(), "--output-dir", under_file.string(), "--list-only"}, work_.path());
    EXPECT_EQ(run.wait(), 1);
    // The path is compared as it was built: canonical would throw here, since nothing exists below
    // the file.
    EXPECT_EQ(run.err(),
              "错误：无法创建输出目录 " + (under_file / COLLECTION_TITLE).string() + "：Not a directory\n");
}

}  // namespace
}  // namespace clipwell::collection
