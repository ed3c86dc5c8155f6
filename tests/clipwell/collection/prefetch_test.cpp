#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "clipwell/collection/manifest.h"
#include "clipwell/collection/run.h"
#include "collection_site.h"
#include "processes.h"

// Downloading the next episode while the current one is transcribed: the real extractor against the loopback
// site, in-process (the manifest's states) and as a console program (Ctrl+C and SIGKILL).
namespace clipwell::collection {
namespace {

using namespace testing_support;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

std::string episode_folder(int episode) {
    return "000" + std::to_string(episode) + "-第" + std::to_string(episode) + "集";
}

// Every entry's status and error, one line per entry.
std::string states(const Json& manifest, const std::string& output_root) {
    std::string text;
    for (const Json& entry : manifest["videos"]) {
        std::string error = entry["error"];
        for (std::size_t at; (at = error.find(output_root)) != std::string::npos;)
            error.replace(at, output_root.size(), "OUT");
        text += entry["episode"].dump() + " " + entry["status"].get<std::string>() + " " + error + "\n";
    }
    return text;
}

std::set<std::string> file_names(const fs::path& directory) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(directory, error))
        names.insert(file.path().filename().string());
    return names;
}

struct Case {
    const char* name;
    int episodes;
    std::optional<long long> limit;
    int retries;
    std::function<void(CollectionSite&)> arrange;
    // Which episode's media downloads ahead while an episode is transcribed.
    std::map<int, int> prefetched_during;
    std::set<int> reported_ahead;  // episodes logged as "已提前下载"
    // A prefetch that fails asks for the page once more than the run without it does.
    std::map<int, int> extra_page_requests{};
};

// What one run of a case went through.
struct Observed {
    std::vector<std::string> manifests;  // the manifest's states whenever the run reported something
    std::vector<std::string> log;
    std::map<int, std::pair<int, int>> requests;  // episode → (page, media) requests of this run
    std::map<int, std::set<std::string>> files;   // episode → what its folder holds afterwards
    std::vector<fs::path> temp_dirs;
};

Observed run_case(const Case& c, CollectionSite& site, const fs::path& work, bool prefetch) {
    const fs::path output = work / (prefetch ? "with" : "without");
    const fs::path collection_dir = output / COLLECTION_TITLE;
    std::map<int, std::pair<int, int>> before;
    for (int episode = 1; episode <= c.episodes; ++episode)
        before[episode] = {site.page_requests(episode), site.media_requests(episode)};
    c.arrange(site);

    Observed seen;
    const auto snapshot = [&] {
        seen.manifests.push_back(
            states(read_manifest_file(collection_dir / COLLECTION_MANIFEST), output.string()));
    };
    const CollectionOptions options{.url = site.seed_url(),
                                    .output_dir = output,
                                    .limit = c.limit,
                                    .retries = c.retries,
                                    .delay = 0,
                                    .prefetch = prefetch};
    execute_collection_download(
        options,
        {.log_callback =
             [&](const std::string& line) {
                 seen.log.push_back(line);
                 if (line.find(" 集：") != std::string::npos) snapshot();
             },
         .overall_progress_callback = [&](long long, long long) { snapshot(); },
         .transcribe_callback =
             [&](const fs::path& work_dir, const EpisodeEntry& entry) {
                 snapshot();
                 const auto next = c.prefetched_during.find(static_cast<int>(entry.episode));
                 if (prefetch && next != c.prefetched_during.end()) {
                     // The transcription lasts until the next episode's download has begun beside it.
                     const int ahead = next->second;
                     EXPECT_TRUE(eventually([&] { return site.page_requests(ahead) > before[ahead].first; }))
                         << "no prefetch of episode " << ahead;
                 }
                 std::ofstream(work_dir / "transcript.txt") << "文本\n";
                 std::ofstream(work_dir / "transcript.srt") << "1\n00:00:00,000 --> 00:00:01,000\n文本\n";
                 return std::make_pair(work_dir / "transcript.txt", work_dir / "transcript.srt");
             },
         .wait = [](double, const clipwell::CancellationCheck&) {}});
    for (int episode = 1; episode <= c.episodes; ++episode) {
        seen.requests[episode] = {site.page_requests(episode) - before[episode].first,
                                  site.media_requests(episode) - before[episode].second};
        seen.files[episode] = file_names(collection_dir / episode_folder(episode));
    }
    seen.temp_dirs = run_temp_dirs(work / "tmp");
    return seen;
}

// The manifest goes through the same states with and without the download ahead, and the same requests reach
// the site: a prefetched episode's turn finds its media in place instead of asking again.
TEST(CollectionPrefetch, StatesAndRequestsAreThoseOfARunWithoutIt) {
    const std::vector<Case> cases = {
        {"all fine", 3, std::nullopt, 3, [](CollectionSite&) {}, {{1, 2}, {2, 3}}, {2, 3}},
        {"a failing download in the middle",
         3,
         std::nullopt,
         2,
         [](CollectionSite& site) { site.set_failing(2, true); },
         {{1, 2}},
         {},
         {{2, 1}}},
        {"a failing prefetch that succeeds at its turn",
         3,
         std::nullopt,
         3,
         [](CollectionSite& site) { site.fail_page(2, 1); },
         {{1, 2}, {2, 3}},
         {3}},
        // The last selected episode has nothing after it to fetch: the limit keeps the next one untouched.
        {"--limit ends the run", 3, 2, 3, [](CollectionSite&) {}, {{1, 2}}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        ScopedEnv env;
        fs::create_directories(work / "tmp");
        env.set("TMPDIR", (work / "tmp").string());
        CollectionSite site(c.episodes);
        const Observed without = run_case(c, site, work.path(), false);
        const Observed with = run_case(c, site, work.path(), true);

        EXPECT_EQ(with.manifests, without.manifests);
        auto expected_requests = without.requests;
        for (const auto& [episode, extra] : c.extra_page_requests) expected_requests[episode].first += extra;
        EXPECT_EQ(with.requests, expected_requests);
        EXPECT_EQ(with.files, without.files);
        EXPECT_TRUE(with.temp_dirs.empty());
        for (int episode = 1; episode <= c.episodes; ++episode) {
            const std::string line = "[collection] 第 " + std::to_string(episode) + " 集的视频已提前下载";
            const bool logged = std::find(with.log.begin(), with.log.end(), line) != with.log.end();
            EXPECT_EQ(logged, c.reported_ahead.count(episode) == 1) << line;
            EXPECT_EQ(std::find(without.log.begin(), without.log.end(), line), without.log.end()) << line;
        }
        if (c.limit) {
            EXPECT_EQ(with.requests.at(3), std::make_pair(0, 0));
        }
    }
}

// A prefetch whose thread cannot be made is no prefetch: each episode downloads at its own turn, and the run
// ends instead of waiting for a worker that never existed.
TEST(CollectionPrefetch, WithoutASecondThreadEveryEpisodeDownloadsAtItsTurn) {
    TempDir work;
    ScopedEnv env;
    fs::create_directories(work / "tmp");
    env.set("TMPDIR", (work / "tmp").string());
    CollectionSite site(3);
    int threads_asked = 0;
    std::vector<std::string> log;
    // A run that would wait for ever is stopped, so that the fault shows as a failure rather than a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const CollectionDownloadResult result = execute_collection_download(
        {.url = site.seed_url(), .output_dir = work / "out", .delay = 0},
        {.log_callback = [&](const std::string& line) { log.push_back(line); },
         .cancel_check = [&] { return std::chrono::steady_clock::now() > give_up; },
         .transcribe_callback =
             [](const fs::path& work_dir, const EpisodeEntry&) {
                 std::ofstream(work_dir / "transcript.txt") << "文本\n";
                 std::ofstream(work_dir / "transcript.srt") << "1\n00:00:00,000 --> 00:00:01,000\n文本\n";
                 return std::make_pair(work_dir / "transcript.txt", work_dir / "transcript.srt");
             },
         .wait = [](double, const clipwell::CancellationCheck&) {},
         .prefetch_thread = [&](std::function<void(std::stop_token)>) -> std::jthread {
             ++threads_asked;
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         }});

    EXPECT_EQ(result.completed, 3);
    EXPECT_EQ(result.failed, 0);
    // Asked while episodes 1 and 2 were transcribed; the last one has nothing after it.
    EXPECT_EQ(threads_asked, 2);
    const Json manifest = read_manifest_file(result.output_dir / COLLECTION_MANIFEST);
    for (int episode = 1; episode <= 3; ++episode) {
        SCOPED_TRACE(episode);
        EXPECT_EQ(entry_of(manifest, episode)["status"], "completed");
    }
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("已提前下载") != std::string::npos;
    }));
    EXPECT_TRUE(run_temp_dirs(work / "tmp").empty());
}

// The transcribing command line as a console job, one loopback site per test, and a transcription that lasts
// until the process is stopped.
class PrefetchingProgramTest : public ::testing::Test {
  protected:
    PrefetchingProgramTest() : site_(3) {
        fs::create_directories(temp_root());
        env_.set("TMPDIR", temp_root().string()).set("CLIPWELL_TEST_TRANSCRIBE_SECONDS", "600");
        site_.set_slow(2, true);
    }
    fs::path output() const { return work_.path() / "out"; }
    fs::path temp_root() const { return work_.path() / "tmp"; }
    fs::path collection_dir() const { return output() / COLLECTION_TITLE; }
    Json manifest() const { return read_manifest_file(collection_dir() / COLLECTION_MANIFEST); }
    std::unique_ptr<clipwell::testing::ProgramRun> start() {
        return std::make_unique<clipwell::testing::ProgramRun>(
            TRANSCRIBING_COMMAND_LINE,
            std::vector<std::string>{site_.seed_url(), "--output-dir", output().string(), "--delay", "0"},
            work_.path());
    }
    // Episode 1 is transcribed while episode 2's media is downloading beside it.
    bool transcribing_with_prefetch() const {
        std::error_code error;
        if (!fs::exists(collection_dir() / COLLECTION_MANIFEST, error)) return false;
        try {
            if (entry_of(manifest(), 1)["status"] != "transcribing") return false;
        } catch (const std::exception&) {
            return false;
        }
        for (const auto& file : fs::directory_iterator(collection_dir() / episode_folder(2), error)) {
            if (file.path().extension() == ".part") return true;
        }
        return false;
    }

    TempDir work_;
    ScopedEnv env_;
    CollectionSite site_;
};

TEST_F(PrefetchingProgramTest, ConsoleInterruptStopsTheTranscriptionAndThePrefetch) {
    const auto run = start();
    ASSERT_TRUE(eventually([&] { return transcribing_with_prefetch(); })) << run->out() << run->err();
    const std::string episode_two = (collection_dir() / episode_folder(2)).string();
    EXPECT_FALSE(clipwell::testing::processes_mentioning(episode_two).empty());

    const auto signalled = Clock::now();
    ::kill(-run->pid(), SIGINT);
    EXPECT_EQ(run->wait(std::chrono::seconds(60)), 130) << run->out() << run->err();
    // Recorded, not asserted: how long a user waits after Ctrl+C (the goal is under a second).
    RecordProperty("seconds_after_interrupt",
                   std::to_string(std::chrono::duration<double>(Clock::now() - signalled).count()));
    EXPECT_EQ(run->err(), "已取消。\n");
    EXPECT_TRUE(clipwell::testing::processes_mentioning(work_.path().string()).empty());

    const Json stopped = manifest();
    EXPECT_EQ(entry_of(stopped, 1)["status"], "interrupted");
    EXPECT_EQ(entry_of(stopped, 1)["error"], "用户中断");
    EXPECT_EQ(entry_of(stopped, 2)["status"], "pending");
    EXPECT_EQ(entry_of(stopped, 2)["error"], "");
    EXPECT_EQ(entry_of(stopped, 3)["status"], "pending");
    // What the stopped download keeps is what the next run resumes, and nothing half-written besides.
    for (const std::string& name : file_names(episode_two)) {
        EXPECT_TRUE(name == "metadata.json" || fs::path(name).extension() == ".part") << name;
    }
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
    EXPECT_FALSE(fs::exists(collection_dir() / ".collection.json.tmp"));
}

TEST_F(PrefetchingProgramTest, KilledWhileTranscribingWithAPrefetchTheNextRunFinishes) {
    const auto first = start();
    ASSERT_TRUE(eventually([&] { return transcribing_with_prefetch(); })) << first->out() << first->err();
    {
        const auto second = start();
        EXPECT_EQ(second->wait(), 1);
        EXPECT_EQ(second->err(), "错误：另一个合集下载任务正在运行：测试合集\n");
    }
    ::kill(-first->pid(), SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    const Json killed = manifest();
    EXPECT_EQ(entry_of(killed, 1)["status"], "transcribing");
    EXPECT_EQ(entry_of(killed, 2)["status"], "pending");
    EXPECT_EQ(entry_of(killed, 3)["status"], "pending");

    site_.set_slow(2, false);
    env_.set("CLIPWELL_TEST_TRANSCRIBE_SECONDS", "0");
    const int first_episode_requests = site_.media_requests(1);
    const auto rerun = start();
    ASSERT_EQ(rerun->wait(), 0) << rerun->out() << rerun->err();
    EXPECT_NE(rerun->out().find("合集下载完成：处理 3，成功 3，失败 0，跳过 0"), std::string::npos)
        << rerun->out();
    const Json finished = manifest();
    for (int episode = 1; episode <= 3; ++episode) {
        const Json& entry = entry_of(finished, episode);
        EXPECT_EQ(entry["status"], "completed") << episode;
        EXPECT_EQ(entry["transcript_file"], episode_folder(episode) + "/transcript.txt");
    }
    EXPECT_EQ(site_.media_requests(1), first_episode_requests);
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
}

}  // namespace
}  // namespace clipwell::collection
