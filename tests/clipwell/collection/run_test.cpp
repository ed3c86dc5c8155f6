/*
 * Drives whole collection runs and checks what they leave in the manifest, the log and the
 * folders. Most tests use a fixture that skips the listing step: a list-only run writes the first
 * manifest, prepared media is copied into the episode folders, and a second run then works through
 * the entries with the test's callbacks. Because that order decides which folder the run considers
 * its own, media goes in after the listing. The last tests enter through
 * execute_collection_download and read their listings from loopback servers. Cancelling, locking,
 * damaged files and a killed process are covered along the way.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "clipwell/collection/manifest.h"
#include "clipwell/collection/run.h"
#include "clipwell/collection/run_internal.h"
#include "clipwell/foundation/console_interrupt.h"
#include "clipwell/foundation/console_interrupt_internal.h"
#include "clipwell/foundation/text.h"
#include "clipwell/platform/file_lock.h"
#include "clipwell/transcription/model_files.h"
#include "clipwell/transcription/transcribe.h"
#include "collection_site.h"
#include "speech_test_support.h"
#include "synthetic_whisper_model.h"

// The collection run through its callback API (the desktop's road): progress, transcription, cancellation.
namespace clipwell::collection {
namespace {

using namespace testing_support;
using clipwell::ClipwellError;
using clipwell::DownloadCancelled;
using clipwell::platform::FileLock;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

TEST(WaitWithCancel, TestsAtLeastOnceAndStopsWithinASlice) {
    int calls = 0;
    // The comma expression counts the call and then returns false, so even a wait of zero seconds
    // is seen to ask once.
    EXPECT_NO_THROW(_wait_with_cancel(0, [&] { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(_wait_with_cancel(0, [] { return true; }), DownloadCancelled);
    // An empty check is allowed and simply means that the wait cannot be cancelled.
    EXPECT_NO_THROW(_wait_with_cancel(0.05, {}));

    calls = 0;
    const auto started = Clock::now();
    // The third test cancels, so a wait of 120 seconds ends within a few tenths of a second.
    EXPECT_THROW(_wait_with_cancel(120, [&] { return ++calls >= 3; }), DownloadCancelled);
    // The bound is far above the expected time so that a busy machine does not fail the test, yet
    // well below the full 120 seconds.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(calls, 3);  // one test per slice of at most 0.1 s
}

// Episodes whose media is already in place, so that these tests exercise the run itself; their addresses
// point at a loopback server that must never be asked for anything.
class CollectionCallbacksTest : public ::testing::Test {
  protected:
    // The clips are made once for the whole suite because each needs an ffmpeg run; the tests only
    // copy them.
    static void SetUpTestSuite() {
        fixtures_ = new TempDir();
        const fs::path clip = clipwell::testing::make_test_mp4(*fixtures_ / "video.mp4", 1.0);
        // -vn drops the picture and -c:a copy takes the sound track over without encoding it
        // again, so audio.m4a matches the clip's own sound.
        clipwell::testing::run_program({"ffmpeg", "-loglevel", "error", "-y", "-i", clip.string(), "-vn",
                                        "-c:a", "copy", (*fixtures_ / "audio.m4a").string()});
    }
    static void TearDownTestSuite() {
        // The static pointer outlives each fixture object, so the suite has to free the directory
        // itself.
        delete fixtures_;
        fixtures_ = nullptr;
    }

    // The server answers 404 to everything and records what was asked, so an unwanted download
    // shows up both as a failed episode and in server_.requests().
    CollectionCallbacksTest()
        : server_([](const HttpRequest&) { return HttpResponse::text(404, "not here"); }),
          collection_{"C1", COLLECTION_TITLE, "", "v1", 3} {
        fs::create_directories(temp_root());
        // TMPDIR points into the test's own directory, so the private directory a run creates can
        // be found there and its removal checked.
        env_.set("TMPDIR", temp_root().string());
        for (int episode = 1; episode <= 3; ++episode) {
            videos_.push_back({"v" + std::to_string(episode), "第" + std::to_string(episode) + "集", episode,
                               server_.url("/video/v" + std::to_string(episode))});
        }
    }
    // The interrupt flag belongs to the process, not to the fixture. Left set by one test, it
    // would stop the runs of the tests after it.
    ~CollectionCallbacksTest() override { clipwell::clear_console_interrupt(); }

    fs::path output() const { return work_.path() / "out"; }
    fs::path temp_root() const { return work_.path() / "tmp"; }
    // Resolved afresh on each call, so the answer follows the manifests on disk at that moment and
    // can change once a run has written one.
    fs::path collection_dir() const { return resolve_collection_dir(output(), collection_); }
    fs::path episode_dir(int episode) const {
        // The fixed "000" gives the right name for episodes 1 to 9 only: episode 2 becomes
        // "0002-第2集".
        return collection_dir() / ("000" + std::to_string(episode) + "-第" + std::to_string(episode) + "集");
    }
    Json manifest() const { return read_manifest_file(collection_dir() / "collection.json"); }
    // Call this after a list-only run, and once per episode. A folder with foreign content and no
    // manifest is not taken as the collection's own, and copy_file throws when the target already
    // exists.
    void prepare_media(int episode) const {
        fs::create_directories(episode_dir(episode));
        fs::copy_file(*fixtures_ / "video.mp4", episode_dir(episode) / "video.mp4");
        fs::copy_file(*fixtures_ / "audio.m4a", episode_dir(episode) / "audio.m4a");
    }
    // Edits the stored manifest the way an earlier run would have left it.
    void store_status(int episode, const std::string& status) {
        Json stored = manifest();
        for (Json& entry : stored["videos"]) {
            if (entry["episode"] == episode) entry["status"] = status;
        }
        save_manifest(collection_dir() / "collection.json", stored);
    }

    // Runs the collection with the fixture's videos and records everything it reports. An empty
    // transcribe callback means a download-only run, and list_only stops after the manifest is
    // written.
    CollectionDownloadResult run(double delay, int retries,
                                 const clipwell::CancellationCheck& cancel_check = {},
                                 const TranscribeCallback& transcribe = {}, bool list_only = false) {
        return _download_resolved_collection(
            collection_, videos_, "src",
            {.output_dir = output(), .retries = retries, .delay = delay, .list_only = list_only},
            [this](const fs::path& cookie_file) {
                // The run chooses the path and this callback fills the file, so the recorded path
                // shows where the cookies were kept.
                cookie_files_.push_back(cookie_file);
                std::ofstream(cookie_file) << "# Netscape HTTP Cookie File\n";
            },
            {.log_callback =
                 [this](const std::string& line) {
                     // The line is recorded before the hook runs, so a hook that triggers a
                     // cancellation still leaves its cause in the log.
                     log_.push_back(line);
                     if (on_log_) on_log_(line);
                 },
             .overall_progress_callback =
                 [this](long long done, long long total) {
                     overall_.emplace_back(done, total);
                     if (on_overall_) on_overall_(done, total);
                 },
             .cancel_check = cancel_check,
             .transcribe_callback = transcribe,
             .wait = wait_});
    }
    // Compares whole lines, so a message with extra text before or after it does not count.
    bool logged(const std::string& text) const {
        return std::find(log_.begin(), log_.end(), text) != log_.end();
    }

    static TempDir* fixtures_;
    // Members are destroyed in reverse order, so env_ goes before work_, the directory that TMPDIR
    // points into.
    TempDir work_;
    ScopedEnv env_;
    HttpServer server_;
    // Not const, because tests change the id or shorten the video list before they call run.
    CollectionInfo collection_;
    std::vector<CollectionVideo> videos_;
    std::vector<std::string> log_;
    std::vector<std::pair<long long, long long>> overall_;
    std::vector<fs::path> cookie_files_;
    // A test that sets this replaces both the pauses between videos and the pauses between
    // retries.
    WaitFunction wait_;  // empty: real waits
    // These hooks run inside the reporting callbacks, which lets a test act at an exact point of
    // the run.
    std::function<void(const std::string&)> on_log_;
    std::function<void(long long, long long)> on_overall_;
};

TempDir* CollectionCallbacksTest::fixtures_ = nullptr;

// Writes both transcript files and returns them.
std::pair<fs::path, fs::path> write_transcripts(const fs::path& work_dir) {
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete when their paths are returned.
    std::ofstream(work_dir / "transcript.txt") << "文本\n";
    std::ofstream(work_dir / "transcript.srt") << "1\n00:00:00,000 --> 00:00:01,000\n文本\n";
    return {work_dir / "transcript.txt", work_dir / "transcript.srt"};
}

// A collection id from a site's answer names a folder; one that could climb out is refused before any write.
TEST_F(CollectionCallbacksTest, UnsafeCollectionIdIsRefusedBeforeAnythingIsWritten) {
    // The ids cover slashes with "..", a backslash, a NUL and letters outside ASCII. The NUL case
    // passes its length of 3, since the constructor would otherwise stop at "a".
    for (const std::string& id :
         std::vector<std::string>{"1/../../../../escaped", "..\\up", std::string("a\0b", 3), "合集"}) {
        SCOPED_TRACE(id);
        collection_.collection_id = id;
        try {
            run(0, 1);
            ADD_FAILURE() << "accepted";
        } catch (const ClipwellError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "合集 ID 含有不允许的字符，只能由字母、数字、“.”、“_”和“-”组成。");
        }
        // Not even the output directory exists, so the id was checked before any folder was
        // created.
        EXPECT_FALSE(fs::exists(output()));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(work_.path())) ++entries;
        EXPECT_EQ(entries, 1u);  // the private temporary root made by the fixture
    }
}

TEST_F(CollectionCallbacksTest, TranscriptionIsRequestedOnlyWhereMissingAndResultsAreRecorded) {
    // Listing first writes the manifest, which makes the folder this collection's own before media
    // is put into it.
    run(0, 1, {}, {}, /*list_only=*/true);
    for (int episode = 1; episode <= 3; ++episode) prepare_media(episode);
    // Episode 2 gets both transcript files and will be skipped. Episode 1 has a text but an empty
    // subtitle file, and episode 3 has neither.
    write_transcripts(episode_dir(2));
    std::ofstream(episode_dir(1) / "transcript.txt") << "旧文本";
    std::ofstream(episode_dir(1) / "transcript.srt");  // empty: the transcript is incomplete
    // Episode 1 is marked as completed although its subtitle file is empty, so the run must look
    // at the files and not rely on the stored status alone.
    store_status(1, "completed");
    store_status(2, "completed");

    std::vector<std::string> transcribed;
    const auto result = run(0, 3, {}, [&](const fs::path& work_dir, const EpisodeEntry& entry) {
        EXPECT_EQ(entry.status, "transcribing");
        // The status is already on disk when the callback starts, so a process that dies during
        // the transcription leaves a trace of what it was doing.
        EXPECT_EQ(
            read_manifest_file(collection_dir() / "collection.json")["videos"][entry.episode - 1]["status"],
            "transcribing");
        transcribed.push_back(entry.id);
        return write_transcripts(work_dir);
    });
    // Episode 1 is done again because of the empty file, and episode 2 is left alone.
    EXPECT_EQ(transcribed, (std::vector<std::string>{"v1", "v3"}));
    EXPECT_EQ(result.selected, 3);
    EXPECT_EQ(result.completed, 2);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.output_dir, collection_dir());
    const Json stored = manifest();
    const Json& first = entry_of(stored, 1);
    EXPECT_EQ(first["status"], "completed");
    // Paths are stored relative to the collection folder, so they remain right when the folder is
    // moved or renamed.
    EXPECT_EQ(first["video_file"], "0001-第1集/video.mp4");
    EXPECT_EQ(first["audio_file"], "0001-第1集/audio.m4a");
    EXPECT_EQ(first["transcript_file"], "0001-第1集/transcript.txt");
    EXPECT_EQ(first["subtitle_file"], "0001-第1集/transcript.srt");
    EXPECT_TRUE(server_.requests().empty());
    // The first report comes before any work. A skipped episode counts as done, so the step to 2
    // of 3 belongs to episode 2. The list-only run added nothing to this list.
    EXPECT_EQ(overall_, (std::vector<std::pair<long long, long long>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(logged("合集下载完成：处理 3，成功 2，失败 0，跳过 1"));
    EXPECT_TRUE(logged("输出目录：" + collection_dir().string()));

    // The cookie file lived in a private directory that is gone now.
    ASSERT_EQ(cookie_files_.size(), 1u);
    EXPECT_EQ(cookie_files_[0].filename(), "cookies.txt");
    EXPECT_EQ(cookie_files_[0].parent_path().parent_path(), temp_root());
    EXPECT_TRUE(cookie_files_[0].parent_path().filename().string().starts_with("clipwell-collection-"));
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
}

// Transcription through the real engine (a synthetic Whisper model and the real voice-activity model) on an
// episode whose standalone audio is real speech.
TEST_F(CollectionCallbacksTest, TranscribesWithTheSpeechEngine) {
    const fs::path models = work_.path() / "models";
    fs::create_directories(models);
    clipwell::testing::write_synthetic_whisper_model(models / "ggml-synthetic-q8_0.bin");
    fs::copy_file(clipwell::testing::testdata("silero-v6.2.0-ggml.bin"),
                  models / clipwell::VAD_MODEL_FILE_NAME);
    // The run finds the model by name in this directory: "synthetic" in the config matches the
    // file written above.
    env_.set("CLIPWELL_WHISPER_MODEL_DIR", models.string());
    clipwell::Config config;
    config.whisper_model = "synthetic";
    config.whisper_device = "cpu";
    config.whisper_compute_type = "int8";

    videos_.resize(1);
    run(0, 1, {}, {}, true);
    fs::create_directories(episode_dir(1));
    fs::copy_file(*fixtures_ / "video.mp4", episode_dir(1) / "video.mp4");
    // The audio is a WAV file this time, so the run has to accept standalone audio under more than
    // one extension.
    fs::copy_file(clipwell::testing::testdata("speech-en-11s.wav"), episode_dir(1) / "audio.wav");

    // The transcription subsystem's own file lookup is wired to the media subsystem elsewhere; its tests'
    // lookup stands in here.
    const clipwell::MediaLookup lookup = clipwell::testing::test_media_lookup();
    // transcribe_source returns the text file only; the subtitle file is written beside it and its
    // path is put together here. The lookup is passed by address, so it has to live until the run
    // is over.
    const auto result = run(0, 1, {}, [&](const fs::path& work_dir, const EpisodeEntry&) {
        const fs::path text = clipwell::transcribe_source(
            work_dir, config,
            {.language = std::string("en"), .seams = clipwell::TranscriptionSeams{nullptr, &lookup}});
        return std::make_pair(text, work_dir / "transcript.srt");
    });
    EXPECT_EQ(result.completed, 1);
    const Json stored = manifest();
    const Json& entry = entry_of(stored, 1);
    // On a mismatch the stored error is printed, which is where the engine's own message ends up.
    EXPECT_EQ(entry["status"], "completed") << entry["error"];
    EXPECT_EQ(entry["audio_file"], "0001-第1集/audio.wav");
    EXPECT_EQ(entry["transcript_file"], "0001-第1集/transcript.txt");
    EXPECT_EQ(entry["subtitle_file"], "0001-第1集/transcript.srt");
    // The check a later run would use agrees that both files are there and complete.
    EXPECT_TRUE(_completed_transcript(episode_dir(1)));
}

TEST_F(CollectionCallbacksTest, PrivateTemporaryDirectoryIsReadableByTheUserOnly) {
    videos_.resize(1);
    run(0, 1, {}, {}, true);
    prepare_media(1);
    fs::perms seen{};
    // The permissions are read from inside the transcription callback because the directory exists
    // only while the run does.
    run(
        0, 1, [] { return false; },
        [&](const fs::path& work_dir, const EpisodeEntry&) {
            seen = fs::status(cookie_files_.at(0).parent_path()).permissions();
            return write_transcripts(work_dir);
        });
    // The mask keeps just the permission bits for owner, group and others, so special bits on the
    // directory cannot disturb the comparison.
    EXPECT_EQ(seen & fs::perms::all, fs::perms::owner_all);
}

TEST_F(CollectionCallbacksTest, FailedTranscriptionIsRetriedWithoutDownloadingAndRecordedCut) {
    videos_.resize(1);
    run(0, 1, {}, {}, true);
    prepare_media(1);
    // 600 characters of three bytes each: long enough to be cut at 500, and a cut counted in bytes
    // would give a different text.
    const std::string long_failure = [] {
        std::string text;
        for (int i = 0; i < 600; ++i) text += "错";
        return text;
    }();
    int attempts = 0;
    std::vector<double> pauses;
    // Replacing the wait records the pauses without spending them, so the test takes no real time
    // over its retries.
    wait_ = [&](double seconds, const clipwell::CancellationCheck&) { pauses.push_back(seconds); };
    const auto result =
        run(0, 3, {}, [&](const fs::path&, const EpisodeEntry&) -> std::pair<fs::path, fs::path> {
            ++attempts;
            throw ClipwellError(long_failure);
        });
    // Three attempts have two pauses between them, of 1 and then 2 seconds. Nothing is waited for
    // after the last attempt.
    EXPECT_EQ(pauses, (std::vector<double>{1, 2}));
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.completed, 0);
    const Json stored = manifest();
    const Json& entry = entry_of(stored, 1);
    EXPECT_EQ(entry["status"], "failed");
    // The manifest keeps the first 500 code points of the error, while the log lines below carry
    // all 600.
    EXPECT_EQ(entry["error"], clipwell::code_point_prefix(long_failure, 500));
    // The media paths are recorded although the transcription failed, because the video itself is
    // in place.
    EXPECT_EQ(entry["video_file"], "0001-第1集/video.mp4");
    // The number names the attempt about to start, so three attempts log 2/3 and 3/3 and then the
    // failure.
    EXPECT_TRUE(logged("[collection] 第 1 集重试 2/3：" + long_failure));
    EXPECT_TRUE(logged("[collection] 第 1 集重试 3/3：" + long_failure));
    EXPECT_TRUE(logged("[collection] 第 1 集失败：" + long_failure));
    // Each retry finds the media already there and repeats the transcription only.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CollectionCallbacksTest, CancellationDuringARetryWaitInterruptsTheEntry) {
    run(0, 1, {}, {}, true);
    prepare_media(1);
    bool cancel = false;
    // Cancels as soon as a retry is announced, which is just before the pause. Once set, the flag
    // stays set whatever is logged later.
    on_log_ = [&](const std::string& line) { cancel = cancel || line.find("重试") != std::string::npos; };
    int attempts = 0;
    EXPECT_THROW(run(
                     0, 5, [&] { return cancel; },
                     [&](const fs::path&, const EpisodeEntry&) -> std::pair<fs::path, fs::path> {
                         ++attempts;
                         throw ClipwellError("转写失败");
                     }),
                 DownloadCancelled);
    // Five attempts were allowed, but the cancellation was noticed in the pause and no second one
    // started.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(entry_of(manifest(), 1)["status"], "interrupted");
    // A cancellation through the callback is recorded as "用户取消"; a console interrupt has its own
    // text.
    EXPECT_EQ(entry_of(manifest(), 1)["error"], "用户取消");
    EXPECT_EQ(entry_of(manifest(), 2)["status"], "pending");
    // An interrupted episode is not a failed one, so the failure line must be absent although an
    // attempt did throw.
    EXPECT_FALSE(logged("[collection] 第 1 集失败：转写失败"));
    // Lock released and temporary directory removed on the way out.
    EXPECT_TRUE(FileLock::try_acquire(collection_dir() / "collection.json.lock"));
    EXPECT_TRUE(run_temp_dirs(temp_root()).empty());
}

TEST_F(CollectionCallbacksTest, CancellationDuringThePauseBetweenVideosChangesNoEntry) {
    run(0, 1, {}, {}, true);
    for (int episode = 1; episode <= 3; ++episode) prepare_media(episode);
    bool cancel = false;
    // True only for the report after the first video, so the cancellation falls into the
    // 120-second pause before the second.
    on_overall_ = [&](long long done, long long) { cancel = done == 1; };
    const auto started = Clock::now();
    // No transcription callback is given, so having the media in place is enough for episode 1 to
    // count as completed.
    EXPECT_THROW(run(120, 3, [&] { return cancel; }), DownloadCancelled);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
    const Json stored = manifest();
    EXPECT_EQ(entry_of(stored, 1)["status"], "completed");
    // Episode 2 had not been started when the run stopped, so it must not be marked as
    // interrupted.
    EXPECT_EQ(entry_of(stored, 2)["status"], "pending");
    EXPECT_EQ(entry_of(stored, 2)["error"], "");
}

TEST_F(CollectionCallbacksTest, ConsoleInterruptIsRecordedAsSuch) {
    run(0, 1, {}, {}, true);
    prepare_media(1);
    // Ctrl+C also ends the child processes of the console job, which then fail in their own words.
    EXPECT_THROW(run(0, 3, {},
                     [&](const fs::path&, const EpisodeEntry&) -> std::pair<fs::path, fs::path> {
                         // The interrupt is requested first and an ordinary error follows. The run
                         // has to look for the interrupt before it treats the error as a failure
                         // worth retrying.
                         clipwell::request_console_interrupt();
                         throw ClipwellError("子进程被中断");
                     }),
                 DownloadCancelled);
    EXPECT_EQ(entry_of(manifest(), 1)["status"], "interrupted");
    EXPECT_EQ(entry_of(manifest(), 1)["error"], "用户中断");
    // All three attempts were still open to it, yet no retry was announced.
    EXPECT_FALSE(logged("[collection] 第 1 集重试 2/3：子进程被中断"));
}

TEST_F(CollectionCallbacksTest, ALockedCollectionIsRefusedBeforeAnythingIsWritten) {
    run(0, 3, {}, {}, true);
    const std::string before = clipwell::testing::read_file(collection_dir() / "collection.json");
    // The test takes the lock in its own process, so the lock must also refuse a second holder
    // within the same process.
    auto lock = FileLock::try_acquire(collection_dir() / "collection.json.lock");
    ASSERT_TRUE(lock);
    try {
        run(0, 3);
        ADD_FAILURE() << "the run went ahead";
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "另一个合集下载任务正在运行：测试合集");
    }
    // Comparing bytes shows that not even the timestamp was renewed by the refused run.
    EXPECT_EQ(clipwell::testing::read_file(collection_dir() / "collection.json"), before);
    lock->release();
    // With the lock released the run goes through, so it was the lock alone that stopped it.
    EXPECT_NO_THROW(run(0, 3, {}, {}, true));
    EXPECT_TRUE(logged("清单已更新：" + (collection_dir() / "collection.json").string()));
}

// A damaged manifest in a folder of this collection's own name (plain or suffixed) ends the run: going on
// would download the collection again beside it without a word. One in another collection's folder is not
// ours.
TEST_F(CollectionCallbacksTest, UnreadableManifestInTheCollectionsOwnFolderEndsTheRun) {
    // The text breaks off after the id. Although "C1" can be read in it, it is not valid JSON, so
    // the id cannot be taken from it.
    const std::string damaged = "{\"collection_id\": \"C1\", ";
    for (const std::string& name : {COLLECTION_TITLE, COLLECTION_TITLE + " [C1]"}) {
        SCOPED_TRACE(name);
        fs::remove_all(output());
        const fs::path folder = output() / name;
        fs::create_directories(folder);
        // For the suffixed name, the plain folder is occupied by foreign content, as it would be
        // when a suffix was needed in the first place.
        if (name != COLLECTION_TITLE) fs::create_directories(output() / COLLECTION_TITLE / "somebody else's");
        std::ofstream(folder / "collection.json") << damaged;
        try {
            run(0, 3, {}, {}, true);
            ADD_FAILURE() << "the run went ahead";
        } catch (const ClipwellError& error) {
            EXPECT_TRUE(std::string(error.what())
                            .starts_with("无法读取合集清单 " + (folder / "collection.json").string() + "："))
                << error.what();
        }
        // The damaged file is left as it was, so whatever it still holds can be recovered by hand.
        EXPECT_EQ(clipwell::testing::read_file(folder / "collection.json"), damaged);
        std::size_t folders = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output())) ++folders;
        // Only the folders set up above are there: one for the plain name, two for the suffixed
        // one. The failed run added none.
        EXPECT_EQ(folders, name == COLLECTION_TITLE ? 1u : 2u);
    }

    fs::remove_all(output());
    fs::create_directories(output() / "另一个合集");
    // The same damaged text in a folder with an unrelated name is passed over, even though it
    // mentions C1.
    std::ofstream(output() / "另一个合集" / "collection.json") << damaged;
    run(0, 3, {}, {}, true);
    EXPECT_EQ(collection_dir(), fs::canonical(output()) / COLLECTION_TITLE);
    EXPECT_EQ(manifest()["collection_id"], "C1");
}

// A run killed during its first save leaves its folder with the lock and a temporary manifest (whole or cut
// short), or nothing at all. The next run takes that folder back instead of moving to a suffixed name for
// good; a folder whose leftovers belong to another collection is left alone.
TEST_F(CollectionCallbacksTest, LeftoversOfAKilledFirstSaveAreTakenBack) {
    struct Case {
        const char* name;
        std::optional<std::string> temporary;  // content of .collection.json.tmp
        bool lock;
        bool ours;
    };
    const std::string whole = "{\n  \"version\": 2,\n  \"collection_id\": \"C1\",\n  \"videos\": []\n}\n";
    // Cutting at 17 characters ends just after "version": 2, so that temporary file names no
    // collection at all. It is still taken back; only one that names a different collection makes
    // the folder foreign.
    const std::vector<Case> cases = {
        {"whole temporary manifest and lock", whole, true, true},
        {"temporary manifest cut short", whole.substr(0, 17), true, true},
        {"lock only", std::nullopt, true, true},
        {"empty folder", std::nullopt, false, true},
        {"another collection's temporary manifest", "{\"collection_id\": \"C2\"}", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(output());
        const fs::path folder = output() / COLLECTION_TITLE;
        fs::create_directories(folder);
        if (c.temporary) std::ofstream(folder / ".collection.json.tmp") << *c.temporary;
        // The file exists but nobody holds the lock, which is what a killed process leaves, so it
        // must not block the run.
        if (c.lock) std::ofstream(folder / "collection.json.lock");

        run(0, 3, {}, {}, true);
        const fs::path used = c.ours ? folder : output() / (COLLECTION_TITLE + " [C1]");
        EXPECT_EQ(collection_dir(), fs::canonical(used));
        EXPECT_EQ(read_manifest_file(used / "collection.json")["collection_id"], "C1");
        // The collection's own leftover is gone after a successful save, while another
        // collection's temporary file stays untouched.
        EXPECT_EQ(fs::exists(folder / ".collection.json.tmp"), !c.ours);
        std::size_t folders = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output())) ++folders;
        EXPECT_EQ(folders, c.ours ? 1u : 2u);
    }
}

// The same, with a real kill: a child process lists a collection large enough that writing its first manifest
// takes a while, and dies by SIGKILL as soon as the temporary file appears. A kill that comes too late (the
// manifest already in place) shows no first save and is tried again.
TEST_F(CollectionCallbacksTest, KilledDuringItsFirstSaveTheNextRunKeepsTheOneFolder) {
    std::vector<CollectionVideo> many;
    // The number is this high to stretch the time between the temporary file appearing and the
    // manifest replacing it, which is the moment the kill has to hit.
    for (int episode = 1; episode <= 200000; ++episode) {
        many.push_back({"big" + std::to_string(episode), "很长的合集第" + std::to_string(episode) + "集",
                        episode, "https://example.invalid/video/big" + std::to_string(episode)});
    }
    const fs::path folder = output() / COLLECTION_TITLE;
    bool killed_in_save = false;
    for (int attempt = 0; attempt < 5 && !killed_in_save; ++attempt) {
        fs::remove_all(output());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must not return into the test. It swallows every exception and leaves through
        // _exit, which skips destructors and exit handlers, so the directories it shares with the
        // parent are not removed.
        if (child == 0) {
            try {
                // The child gets no callbacks and no cookie writer; a list-only run does without
                // them.
                _download_resolved_collection(collection_, many, "src",
                                              {.output_dir = output(), .list_only = true}, {}, {});
            } catch (...) {
            }
            ::_exit(0);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        // The poll is short because the temporary file may exist only briefly, and the deadline
        // keeps a stuck child from hanging the test.
        while (!fs::exists(folder / ".collection.json.tmp") && Clock::now() < deadline) {
            int status = 0;
            // A child that has already ended will not create the file any more, so waiting longer
            // is pointless.
            if (::waitpid(child, &status, WNOHANG) == child) break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // A temporary file without a manifest beside it proves that the save had started and was
        // not finished.
        killed_in_save =
            fs::exists(folder / ".collection.json.tmp") && !fs::exists(folder / "collection.json");
    }
    ASSERT_TRUE(killed_in_save);

    // This run lists the fixture's three videos and must come back to the same folder, not to one
    // with a suffix.
    EXPECT_EQ(run(0, 3, {}, {}, true).output_dir, fs::canonical(folder));
    EXPECT_FALSE(fs::exists(folder / ".collection.json.tmp"));
    // Its episodes then finish there like any other collection's.
    for (int episode = 1; episode <= 3; ++episode) prepare_media(episode);
    const CollectionDownloadResult result = run(0, 3);
    EXPECT_EQ(result.output_dir, fs::canonical(folder));
    // Three episodes, not 200000: nothing from the killed run's temporary file has found its way
    // into the manifest.
    EXPECT_EQ(result.selected, 3);
    for (int episode = 1; episode <= 3; ++episode) {
        EXPECT_EQ(entry_of(manifest(), episode)["status"], "completed");
    }
    EXPECT_FALSE(fs::exists(folder / ".collection.json.tmp"));
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output())) ++folders;
    EXPECT_EQ(folders, 1u);
}

// The whole road through execute_collection_download with the real extractor: listing, the exported session
// cookies, progress reports tagged with their entry.
TEST(CollectionRun, DownloadsThroughTheListingSessionAndReportsProgress) {
    TempDir work;
    ScopedEnv env;
    fs::create_directories(work / "tmp");
    env.set("TMPDIR", (work / "tmp").string());
    // The site has two episodes and the run starts at the second, so any activity for episode 1
    // would be a mistake.
    CollectionSite site(2);
    std::vector<std::string> log;
    std::vector<std::pair<int, clipwell::ProgressStage>> progress;
    const auto result = execute_collection_download(
        {.url = site.seed_url(), .output_dir = work / "out", .start = 2, .retries = 3, .delay = 0.0},
        {.log_callback = [&](const std::string& line) { log.push_back(line); },
         .video_progress_callback =
             [&](const EpisodeEntry& entry, const clipwell::ProgressStatus& status) {
                 progress.emplace_back(entry.episode, status.stage);
             }});
    EXPECT_EQ(result.selected, 1);
    EXPECT_EQ(result.completed, 1);
    EXPECT_EQ(result.collection.title, COLLECTION_TITLE);
    // The count of 2 is the whole collection as the site reports it, not the one episode that is
    // selected.
    EXPECT_EQ(log.front(), "[collection] 读取合集：测试合集（平台标记 2 集）");
    ASSERT_FALSE(progress.empty());
    // Each report carries the entry it belongs to, and only the selected episode may appear.
    for (const auto& [episode, status] : progress) EXPECT_EQ(episode, 2);
    EXPECT_EQ(progress.back().second, clipwell::ProgressStage::finished);
    EXPECT_EQ(site.media_requests(1), 0);
    EXPECT_TRUE(run_temp_dirs(work / "tmp").empty());
}

TEST(CollectionRun, BilibiliSeriesListOnly) {
    HttpServer api([](const HttpRequest& request) {
        // One path answers with the series' name and total; any other request gets the page of
        // videos.
        if (request.path == "/x/series/series") {
            return HttpResponse::json(R"({"code": 0, "data": {"meta": {"name": "系列", "total": 3}}})");
        }
        Json archives = Json::array();
        // The videos are served in descending order, 3 to 1, so that the check at the end can tell
        // whether the API's order is kept.
        for (int i = 3; i >= 1; --i) {
            archives.push_back(
                {{"bvid", "BV" + std::to_string(i)}, {"title", "课程·第" + std::to_string(i) + "讲"}});
        }
        return HttpResponse::json(
            Json({{"code", 0}, {"data", {{"archives", archives}, {"page", {{"total", 3}}}}}}).dump());
    });
    std::string origin = api.url("/");
    // The address ends in a slash, which is removed so that adding "/list/..." or "/video/..."
    // does not double it.
    origin.pop_back();
    ScopedEnv env;
    // All three settings point at the loopback server, so the address below is recognised and no
    // request leaves the machine.
    env.set("CLIPWELL_BILIBILI_API_HOST", origin)
        .set("CLIPWELL_BILIBILI_WEB_HOST", origin)
        .set("CLIPWELL_BILIBILI_DOMAIN", "127.0.0.1");
    TempDir work;
    std::vector<std::string> log;
    const std::string address = origin + "/list/7?sid=9";
    // The address sits in the middle of other text, as when a shared message is pasted, and has to
    // be picked out of it.
    const auto result = execute_collection_download(
        {.url = "合集 " + address + " 看看", .output_dir = work / "out", .list_only = true},
        {.log_callback = [&](const std::string& line) { log.push_back(line); }});
    // The id is built from sid=9; the 7 in the path does not appear in it.
    EXPECT_EQ(result.collection.collection_id, "bilibili-series-9");
    // A list-only run processes nothing. The counts are never negative, so a sum of zero means
    // that each of them is zero.
    EXPECT_EQ(result.selected + result.completed + result.failed + result.skipped, 0);
    const fs::path manifest_path = result.output_dir / "collection.json";
    EXPECT_EQ(log, (std::vector<std::string>{
                       "[collection] 读取 Bilibili 合集：" + result.collection.title + "（平台标记 3 集）",
                       "[collection] 实际读取 3 个视频", "清单已更新：" + manifest_path.string()}));
    const Json manifest = read_manifest_file(manifest_path);
    // Only the extracted address is stored, without the words around it.
    EXPECT_EQ(manifest["source_url"], address);
    EXPECT_EQ(manifest["videos"].size(), 3u);
    EXPECT_EQ(manifest["videos"][0]["url"], origin + "/video/BV3");
}

TEST(CollectionRun, BilibiliShortLinkFailsWithoutARequest) {
    // The server exists to show that it is not asked: it would answer 500, and its request list
    // has to stay empty.
    clipwell::testing::HttpServer api([](const HttpRequest&) { return HttpResponse::text(500, "no"); });
    ScopedEnv env;
    env.set("CLIPWELL_BILIBILI_API_HOST", api.url("/"));
    TempDir work;
    try {
        execute_collection_download(
            {.url = "看看这个 https://b23.tv/AbCdEf 分享", .output_dir = work / "out"});
        ADD_FAILURE() << "no error";
    } catch (const ClipwellError& error) {
        // The message asks for the full page address, since the short link is refused by its form
        // and never followed.
        EXPECT_STREQ(error.what(), "无法识别 Bilibili 合集地址；请粘贴“合集”页面的完整 URL。");
    }
    EXPECT_TRUE(api.requests().empty());
    // The refusal comes before the output directory is created, so a mistyped address leaves
    // nothing behind.
    EXPECT_FALSE(fs::exists(work / "out"));
}

}  // namespace
}  // namespace clipwell::collection
