/*
 * Runs execute_download and source_hint without touching a site, by replacing the service's core
 * operations with fakes that count calls, throw a fixed error or record what they were given. Each
 * download test works in temporary folders and then checks three things: the message the user
 * gets, the calls that reached the fake, and what is left on disk. A global environment sets the
 * speech model directory before the tests start, and one test overrides it with an empty folder.
 * Local-file tests use real media, partly made with ffmpeg, so probing is real while transcription
 * is faked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clipwell/download_service/download_service.h"
#include "clipwell/download_service/source_hints.h"
#include "clipwell/foundation/paths.h"
#include "media_fixtures.h"
#include "test_support.h"

namespace clipwell::download_service {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

// Every test of this program sees the desktop's speech model as already fetched, so only the test that
// removes it hears about a first download.
class PresentSpeechModel : public ::testing::Environment {
  public:
    void SetUp() override {
        directory_ = std::make_unique<TempDir>();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the variable points at its directory. The content is only a few bytes: transcription is
        // faked here, so the file has to be present under this name, not loadable.
        std::ofstream(*directory_ / "ggml-large-v3-turbo-q8_0.bin") << "model";
        env_ = std::make_unique<ScopedEnv>();
        env_->set("CLIPWELL_WHISPER_MODEL_DIR", clipwell::path_to_utf8(directory_->path()));
    }
    // Undoes SetUp in reverse: the environment object is released while the directory its variable
    // names is still held.
    void TearDown() override {
        env_.reset();
        directory_.reset();
    }

  private:
    std::unique_ptr<TempDir> directory_;
    std::unique_ptr<ScopedEnv> env_;
};
// The variable exists only to make the registration run during static initialization, before the
// tests start. GoogleTest takes ownership of the environment and deletes it, so it must not be
// deleted here.
const ::testing::Environment* const present_speech_model =
    ::testing::AddGlobalTestEnvironment(new PresentSpeechModel);

// A core that must never be reached, and a transcription that records what it was given.
struct RecordingCore {
    // Counts metadata and collection requests only; a transcription shows up in the two vectors
    // instead. Zero therefore means that no site operation was tried.
    int calls = 0;
    std::vector<std::optional<fs::path>> media_paths;
    std::vector<fs::path> work_dirs;

    // The lambdas capture this, so the RecordingCore must outlive the operations it returns.
    // Calling it again gives a new set that shares the same counters and vectors.
    CoreOperations operations() {
        CoreOperations ops;
        // The return type is spelled out because the body only throws; it would otherwise be
        // deduced as void, which does not fit the operation's result. The count goes up before the
        // throw, so a failed attempt is still seen.
        ops.extract_video_metadata =
            [this](const std::string&, const clipwell::SourceAccess&,
                   const clipwell::CancellationCheck&) -> std::pair<clipwell::VideoMetadata, clipwell::Json> {
            ++calls;
            throw clipwell::ClipwellError("ERROR: Unsupported URL");
        };
        ops.execute_collection_download = [this](const clipwell::collection::CollectionOptions&,
                                                 const clipwell::collection::CollectionCallbacks&)
            -> clipwell::collection::CollectionDownloadResult {
            ++calls;
            throw clipwell::ClipwellError("ERROR: Unsupported URL");
        };
        ops.transcribe_source = [this](const fs::path& work_dir, const clipwell::Config&,
                                       const clipwell::TranscribeOptions& options) {
            media_paths.push_back(options.media_path);
            work_dirs.push_back(work_dir);
            // A model's download as the transfer reports it: 312 of 874 MB at 5.2 MB/s, 110 s left.
            constexpr std::uint64_t MB = 1024 * 1024;
            // Called without a check, so the service has to supply this callback even when the
            // caller passed only a log. The figures become the label expected further down: 312 /
            // 874 is 35.7 %, shown rounded down as 35%, and 110 s is shown as 1 minute 50 seconds.
            options.model_download_progress(
                {.received = 312 * MB, .total = 874 * MB, .bytes_per_second = 5.2 * MB, .seconds_left = 110});
            options.progress_callback(100);
            // An output stream does not create missing folders, so these files appear only if the
            // service made the task directory before it started the transcription.
            std::ofstream(work_dir / "transcript.txt") << "文字";
            std::ofstream(work_dir / "transcript.srt") << "1\n";
            return work_dir / "transcript.txt";
        };
        return ops;
    }
};

TEST(SourceHint, TellsWhatIsWrongWithoutAskingTheSite) {
    struct Case {
        const char* name;
        DownloadMode mode;
        std::string source;
        std::optional<std::string> hint;
    };
    // The list page and the video page each appear under both modes, with a hint in one and none
    // in the other, so the answer must depend on mode and address together. An empty optional
    // means the source is let through.
    const std::vector<Case> cases = {
        {"text without address", DownloadMode::single, "这个视频太好看了，快去看", NO_ADDRESS_HINT},
        {"text without address in collection mode", DownloadMode::collection, "合集 第三集", NO_ADDRESS_HINT},
        {"collection page in single mode", DownloadMode::single,
         "https://space.bilibili.com/list/12345?sid=678", COLLECTION_IN_SINGLE_MODE_HINT},
        {"video page in collection mode", DownloadMode::collection,
         "https://www.bilibili.com/video/BV1xx411c7mD", VIDEO_IN_COLLECTION_MODE_HINT},
        {"video page in a share text in collection mode", DownloadMode::collection,
         "【标题】 https://www.bilibili.com/video/BV1xx411c7mD?p=1 复制", VIDEO_IN_COLLECTION_MODE_HINT},
        {"single video", DownloadMode::single, "https://www.bilibili.com/video/BV1xx411c7mD", std::nullopt},
        {"share text", DownloadMode::single, "7.9 复制打开抖音 https://v.douyin.com/abc/ 看看", std::nullopt},
        {"Douyin video opens its collection", DownloadMode::collection, "https://www.douyin.com/video/123",
         std::nullopt},
        {"short links are not judged", DownloadMode::collection, "https://b23.tv/abc", std::nullopt},
        {"collection page", DownloadMode::collection, "https://space.bilibili.com/list/12345?sid=678",
         std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the trace
        // above names the one that failed.
        EXPECT_EQ(source_hint(each.mode, each.source), each.hint);
    }
}

TEST(ExecuteDownload, HintsComeBeforeAnyFolderOrRequest) {
    TempDir temp;
    const fs::path output = temp / "新目录";
    RecordingCore core;
    EXPECT_EQ(error_text([&] {
                  execute_download(
                      {.mode = DownloadMode::single, .source = "没有地址的文字", .output_dir = output}, {},
                      core.operations());
              }),
              NO_ADDRESS_HINT);
    EXPECT_EQ(error_text([&] {
                  execute_download({.mode = DownloadMode::collection,
                                    .source = "https://www.bilibili.com/video/BV1xx411c7mD",
                                    .output_dir = output},
                                   {}, core.operations());
              }),
              VIDEO_IN_COLLECTION_MODE_HINT);
    // Covers both attempts, since they share one core. The output path is shared too, so the next
    // check shows that neither of them created it.
    EXPECT_EQ(core.calls, 0);
    EXPECT_FALSE(fs::exists(output));
}

TEST(ExecuteDownload, ATaskFailingBeforeItWroteAnythingTakesItsNewFoldersAway) {
    TempDir temp;
    RecordingCore core;
    const DownloadCallbacks quiet{.log = [](const std::string&) {}};
    for (const DownloadMode mode : {DownloadMode::single, DownloadMode::collection}) {
        SCOPED_TRACE(download_mode_text(mode));
        // Two missing levels, so the service has to create a parent as well as the folder itself.
        // Checking the outer one afterwards proves that both are gone, and it lets the second mode
        // start from the same empty state.
        const fs::path output = temp / "新" / "目录";
        EXPECT_EQ(error_text([&] {
                      execute_download(
                          {.mode = mode, .source = "https://v.douyin.com/abc/", .output_dir = output}, quiet,
                          core.operations());
                  }),
                  "ERROR: Unsupported URL");
        EXPECT_FALSE(fs::exists(temp / "新"));
    }
    // A folder that was there before stays, even empty.
    fs::create_directories(temp / "已有");
    // Only the fact of failure matters here: "(no error)" is the text that stands for a call that
    // did not throw. Without this check, the folder could survive simply because nothing went
    // wrong.
    EXPECT_NE(error_text([&] {
                  execute_download({.mode = DownloadMode::single,
                                    .source = "https://v.douyin.com/abc/",
                                    .output_dir = temp / "已有"},
                                   quiet, core.operations());
              }),
              "(no error)");
    EXPECT_TRUE(fs::is_directory(temp / "已有"));
}

TEST(ExecuteDownload, AFirstSpeechModelDownloadIsAnnouncedWithNameSizeAndPlace) {
    TempDir temp;
    TempDir models;
    ScopedEnv env;
    // Points the variable at an empty folder, replacing for this test the directory that the
    // global environment filled, so the model counts as missing.
    env.set("CLIPWELL_WHISPER_MODEL_DIR", clipwell::path_to_utf8(models.path()));
    RecordingCore core;
    std::vector<std::string> lines;
    std::vector<std::string> labels;
    execute_download({.mode = DownloadMode::local,
                      .source = clipwell::path_to_utf8(clipwell::testing::testdata("speech-en-11s.wav")),
                      .output_dir = temp / "out",
                      .transcribe = true},
                     DownloadCallbacks{
                         .log = [&](const std::string& line) { lines.push_back(line); },
                         .current_progress = [&](int, const std::string& label) { labels.push_back(label); },
                     },
                     core.operations());
    // Compared as a whole line, including the folder, so a change to the wording, file name, size
    // or path format must be repeated here.
    const std::string expected =
        "[transcribe] 首次提取文字需要先下载语音识别模型 large-v3-turbo"
        "（ggml-large-v3-turbo-q8_0.bin，约 874 MB），保存到 " +
        clipwell::path_to_utf8(models.path()) + "；下载期间可随时取消，下次会重新开始下载。";
    // Searches the collected lines instead of fixing a position, because other messages may come
    // before or after.
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "准备下载语音识别模型 large-v3-turbo"), labels.end());
    // The long wait says how long, as a video's download does.
    EXPECT_NE(std::find(labels.begin(), labels.end(),
                        "下载语音识别模型 35% · 312.0/874.0 MB · 5.2 MB/s · 剩余 1 分 50 秒"),
              labels.end());
}

TEST(ExecuteDownload, ALocalFileIsTranscribedInItsOwnTaskDirectory) {
    TempDir temp;
    const fs::path clip = temp / "讲座 第一集.wav";
    fs::copy_file(clipwell::testing::testdata("speech-en-11s.wav"), clip);
    RecordingCore core;
    std::vector<std::string> lines;
    // The spaces and newline around the path imitate pasted text; the run succeeds only if they
    // are trimmed before the file is looked up.
    const DownloadResult result = execute_download(
        {.mode = DownloadMode::local,
         .source = "  " + clipwell::path_to_utf8(clip) + "\n",
         .output_dir = temp / "out",
         .transcribe = true},
        DownloadCallbacks{.log = [&](const std::string& line) { lines.push_back(line); }}, core.operations());

    const std::string name = clipwell::path_to_utf8(result.output_dir.filename());
    // The folder name comes from the file name without its extension, with the space turned into a
    // hyphen: "讲座 第一集.wav" gives "local-讲座-第一集-". What follows that prefix is left open.
    EXPECT_TRUE(name.starts_with("local-讲座-第一集-")) << name;
    // The result holds a resolved path, so the expected one is resolved too; otherwise a symbolic
    // link in the temporary path would make equal folders compare as different.
    EXPECT_EQ(result.output_dir.parent_path(), fs::weakly_canonical(temp / "out"));
    // ASSERT stops the test here, because the next line reads element 0 and would be out of bounds
    // on an empty vector.
    ASSERT_EQ(core.media_paths.size(), 1u);
    EXPECT_EQ(core.media_paths[0], fs::canonical(clip)) << "an audio file needs no extraction";
    EXPECT_FALSE(fs::exists(result.output_dir / "audio.wav"));
    EXPECT_EQ(result.completed, 1);
    EXPECT_EQ(lines.back(), "输出目录：" + clipwell::path_to_utf8(result.output_dir));

    EXPECT_EQ(error_text([&] {
                  execute_download({.mode = DownloadMode::local,
                                    .source = clipwell::path_to_utf8(temp / "没有.mp4"),
                                    .output_dir = temp / "out2"},
                                   {}, core.operations());
              }),
              "找不到本地文件：" + clipwell::path_to_utf8(temp / "没有.mp4"));
    // A missing file is refused before its output folder comes into being, or at least without
    // leaving it behind.
    EXPECT_FALSE(fs::exists(temp / "out2"));
    EXPECT_EQ(core.calls, 0);
}

// A file that is not audio or video, or has no sound, is refused in Chinese and leaves no folder behind.
TEST(ExecuteDownload, ALocalFileWithoutSoundIsRefusedInPlainWordsLeavingNothing) {
    TempDir temp;
    { std::ofstream(temp / "笔记.mp4") << "not a video at all"; }
    // Makes a one-second test picture with no audio track (-an). It is a valid video, so it gets
    // past the readability check and reaches the one for sound. The test needs ffmpeg to be
    // runnable.
    clipwell::testing::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=5",
                                    "-t", "1", "-an", clipwell::path_to_utf8(temp / "video-only.mp4")});
    // Created beforehand because is_empty throws on a missing path. It also means that cleaning up
    // may remove only the task's own subfolder, not this one.
    fs::create_directories(temp / "out");
    struct Case {
        fs::path file;
        std::string start;
    };
    const std::vector<Case> cases = {
        {temp / "笔记.mp4", "无法读取“笔记.mp4”：它不是视频或音频文件，或者文件已损坏。"},
        {temp / "video-only.mp4", "“video-only.mp4”里没有声音"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(clipwell::path_to_utf8(each.file));
        // A fresh core for each case keeps one case's calls out of the next one's count.
        RecordingCore core;
        const std::string message = error_text([&] {
            execute_download({.mode = DownloadMode::local,
                              .source = clipwell::path_to_utf8(each.file),
                              .output_dir = temp / "out",
                              .transcribe = true},
                             {}, core.operations());
        });
        EXPECT_TRUE(message.starts_with(each.start)) << message;
        // "Invalid data" is part of ffmpeg's own error text for unreadable input; finding it would
        // mean the raw tool output had reached the user.
        EXPECT_EQ(message.find("Invalid data"), std::string::npos) << message;
        EXPECT_TRUE(fs::is_empty(temp / "out")) << "no local-… folder is left";
        EXPECT_EQ(core.calls, 0);
    }
}

}  // namespace
}  // namespace clipwell::download_service
