/*
 * Runs transcribe_source against a scripted engine and text files posing as audio, so source
 * choice, progress, fallback, caching and cancellation are tested without a speech model. A test
 * puts one Script per device into a FakeEngine, passes the engine in through the seams, and
 * compares what the callbacks recorded, what the engine was asked to load and recognise, and which
 * transcript files exist. A script must be in place before the call that plays it. Loaded models
 * go into a cache shared by the whole process, which is why an engine carries its own model type.
 * The last test checks the predicate behind the CPU fallback by itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/transcription/transcribe.h"
#include "clipwell/transcription/transcribe_internal.h"
#include "speech_test_support.h"
#include "test_support.h"

namespace clipwell {
namespace {

using ::clipwell::detail::_missing_cuda_runtime;

namespace fs = std::filesystem;
using clipwell::testing::TempDir;
using clipwell::testing::test_media_lookup;

// An engine that plays a script per device, for injecting faults into transcription.
struct Script {
    std::optional<std::string> load_error;  // constructing the model fails with this text
    // Seconds, handed over before the first segment. At 0 no percentage can be worked out, so a
    // run reports just 0 and 100.
    double duration = 0.0;
    std::vector<SpeechSegment> segments;
    std::optional<std::string> error_after_segments;  // recognition fails after the segments with this text
    // Lets a test change state in the middle of recognition, such as raising a cancel flag;
    // skipped when empty.
    std::function<void()> before_each_segment;
};

// Leaves both errors and the hook unset, so the run succeeds unless the caller adds one to the
// stored script afterwards.
Script recognises(double duration, std::vector<SpeechSegment> segments) {
    Script script;
    script.duration = duration;
    script.segments = std::move(segments);
    return script;
}

Script fails_to_load(const std::string& text) {
    Script script;
    script.load_error = text;
    return script;
}

// Hands its models references to the script and to the recognised list, so a model may be used
// only while its engine lives.
class FakeEngine : public SpeechEngine {
  public:
    // The type is part of the cache key. Counting up, as in fake-1 and fake-2, keeps an engine
    // from being given a model that an earlier one loaded under the same name, device and compute
    // type.
    FakeEngine() : type_("fake-" + std::to_string(++instances_)) {}
    std::string model_type() const override { return type_; }
    std::string display_name() const override { return "whisper.cpp"; }
    void ensure_available() const override {}

    std::shared_ptr<SpeechModel> load_model(const std::string& name, const std::string& device,
                                            const std::string& compute_type, const LogCallback&,
                                            const CancellationCheck&,
                                            const TransferProgressCallback&) const override {
        // Recorded before the script can fail the load, so an attempt that throws is counted too.
        // An entry reads like large-v3-turbo|cpu|int8.
        loads.push_back(name + "|" + device + "|" + compute_type);
        // A device without a script throws std::out_of_range here.
        const Script& script = scripts.at(device);
        if (script.load_error) throw std::runtime_error(*script.load_error);
        return std::make_shared<Model>(script, recognised);
    }

    std::map<std::string, Script> scripts;
    // Mutable, like the list below, because load_model is const and still has to record or pass on
    // a writable reference.
    mutable std::vector<std::string> loads;
    mutable std::vector<fs::path> recognised;

  private:
    struct Model : SpeechModel {
        Model(const Script& script, std::vector<fs::path>& recognised)
            : script(script), recognised(recognised) {}
        void transcribe(const fs::path& media, const SpeechOptions& options,
                        const std::function<void(double)>& on_duration,
                        const std::function<void(const SpeechSegment&)>& on_segment) override {
            // Recognition must arrive with these settings whatever the device or compute type, so
            // they are checked here rather than in single tests.
            EXPECT_EQ(options.beam_size, 5);
            EXPECT_TRUE(options.vad_filter);
            // Noted before the first segment, so a run that fails or is cancelled halfway is still
            // listed.
            recognised.push_back(media);
            // Must precede the segments: their end times become percentages only once the duration
            // is known.
            on_duration(script.duration);
            for (const auto& segment : script.segments) {
                if (script.before_each_segment) script.before_each_segment();
                on_segment(segment);
            }
            // Thrown after the loop, when the segments have already been delivered, to show what
            // becomes of a half-finished result.
            if (script.error_after_segments) throw std::runtime_error(*script.error_after_segments);
        }
        const Script& script;
        std::vector<fs::path>& recognised;
    };
    std::string type_;
    static inline int instances_ = 0;
};

// The default compute type differs from the int8 of the CPU fallback, so a switch is visible in
// the recorded loads.
Config config_for(const std::string& device, const std::string& compute_type = "int8_float16") {
    Config config;
    config.whisper_model = "large-v3-turbo";
    config.whisper_device = device;
    config.whisper_compute_type = compute_type;
    return config;
}

// Covers text to trim, a blank segment and uneven steps. With a duration of 100, the end at 5
// reaches no tenth, 25 reaches 10 and 20, 26 adds nothing, and 100 brings the rest.
const std::vector<SpeechSegment> kSegments = {
    {0.0, 5.0, " one "}, {5.0, 25.0, "two"}, {25.0, 26.0, "  "}, {26.0, 100.0, "four"}};

// GoogleTest builds a new fixture, and so a new engine, for each test. Within a test the recorded
// percents and lines are not cleared between calls, so a second run appends to those of the first.
class Transcription : public ::testing::Test {
  protected:
    fs::path transcribe(const Config& config, const std::optional<fs::path>& media_path = std::nullopt,
                        const CancellationCheck& cancel_check = {}) {
        // Designated initialisers must follow the order in which the option fields are declared.
        return transcribe_source(work_.path(), config,
                                 {.media_path = media_path,
                                  .progress_callback = [this](int percent) { percents_.push_back(percent); },
                                  .log_callback = [this](const std::string& line) { lines_.push_back(line); },
                                  .cancel_check = cancel_check,
                                  .seams = {&engine_, &media_}});
    }
    // Returns the user's message of a run that has to fail. A run that succeeds is recorded as a
    // test failure, and an exception of an unrelated type passes through and fails the test too.
    std::string failure(const Config& config, const CancellationCheck& cancel_check = {}) {
        try {
            transcribe(config, std::nullopt, cancel_check);
        } catch (const ClipwellError& error) {
            return error.what();
        }
        ADD_FAILURE() << "no error";
        return "";
    }
    std::vector<std::string> progress_lines(std::vector<int> percents) const {
        std::vector<std::string> lines;
        for (const int percent : percents)
            lines.push_back("[transcribe] 进度 " + std::to_string(percent) + "%");
        return lines;
    }
    // Text will do: an audio file is accepted without a look inside, and the scripted engine just
    // notes its path. Videos are examined for streams, so the tests build real ones.
    void audio(const std::string& name = "audio.m4a") { write_text_file(work_ / name, "not really audio"); }

    TempDir work_;
    FakeEngine engine_;
    MediaLookup media_ = test_media_lookup();
    std::vector<int> percents_;
    std::vector<std::string> lines_;
};

// A Chinese subtitle beats both the English one and the audio, and the run ends before an engine
// is needed.
TEST_F(Transcription, SubtitleWinsWithoutEngineLogOrCancellationCheck) {
    audio();
    write_text_file(work_ / "subtitle.en.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nenglish\n");
    // The three bytes in front are a UTF-8 byte-order mark, which must not disturb the parsing.
    write_text_file(work_ / "subtitle.zh-Hans.vtt",
                    "\xEF\xBB\xBFWEBVTT\n\n00:00:01.000 --> 00:00:02.000\n中文\n");
    int checks = 0;
    // The comma expression counts the poll and then answers false.
    const auto path = transcribe(config_for("cuda"), std::nullopt, [&] { return ++checks, false; });
    EXPECT_EQ(path, work_ / "transcript.txt");
    EXPECT_EQ(read_text_file(path), "中文\n");
    EXPECT_EQ(percents_, std::vector<int>{100});
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(engine_.loads.empty());
    // One poll at the start is all; reading the subtitle and writing the transcript add none.
    EXPECT_EQ(checks, 1);

    // The preferred subtitle now has no cue. The call reports an empty result and does not move on
    // to the English subtitle or the audio, though both are still there.
    write_text_file(work_ / "subtitle.zh-Hans.vtt", "WEBVTT\n\nNOTE nothing here\n");
    try {
        transcribe(config_for("cuda"));
        FAIL();
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "转写结果为空：视频可能没有人声或字幕。");
    }
    EXPECT_TRUE(engine_.loads.empty());
}

TEST_F(Transcription, ReportsTenthsAsSegmentEndsPassThemAndWritesSegments) {
    audio("audio.wav");
    // Created second, so picking the oldest file would fail the test.
    audio("audio.m4a");
    engine_.scripts["cpu"] = recognises(100.0, kSegments);
    transcribe(config_for("cpu", "int8"));
    std::vector<std::string> expected = {"[transcribe] 使用 audio.m4a，设备 cpu int8"};
    for (const auto& line : progress_lines({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}))
        expected.push_back(line);
    EXPECT_EQ(lines_, expected);
    EXPECT_EQ(percents_, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(engine_.recognised, std::vector<fs::path>{work_ / "audio.m4a"});
    // The blank third segment is missing from both files, and the cue numbers close up: the fourth
    // segment becomes cue 3.
    EXPECT_EQ(read_text_file(work_ / "transcript.txt"), "one\ntwo\nfour\n");
    EXPECT_EQ(read_text_file(work_ / "transcript.srt"),
              "1\n00:00:00,000 --> 00:00:05,000\none\n\n2\n00:00:05,000 --> 00:00:25,000\ntwo\n\n"
              "3\n00:00:26,000 --> 00:01:40,000\nfour\n");
}

TEST_F(Transcription, ProgressEdgeCases) {
    audio();
    struct Case {
        double duration;
        std::vector<SpeechSegment> segments;
        std::vector<int> expected;
    };
    // In the second case an end of 9.99 out of 100 seconds adds nothing and 10.0 adds 10. In the
    // last one, 150 out of 100 seconds would be 150 percent, yet no value goes beyond 100 and the
    // segment ending at 160 repeats none.
    const std::vector<Case> cases = {
        {0.0, kSegments, {0, 100}},                                  // no usable duration
        {100.0, {{0, 9.99, "a"}, {9.99, 10.0, "b"}}, {0, 10, 100}},  // a tenth is reached, not passed
        {100.0, {{0, 99.5, "a"}}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},  // 99 is never reported
        {100.0, {{0, 150.0, "a"}, {150, 160, "b"}}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "duration " << c.duration << ", " << c.segments.size()
                                          << " segments, last ending at " << c.segments.back().end);
        // A new engine means a new cache key, so the model of the previous case is not reused.
        FakeEngine engine;
        engine.scripts["cpu"] = recognises(c.duration, c.segments);
        std::vector<int> percents;
        transcribe_source(work_.path(), config_for("cpu"),
                          {.progress_callback = [&](int percent) { percents.push_back(percent); },
                           .log_callback = [](const std::string&) {},
                           .seams = {&engine, &media_}});
        EXPECT_EQ(percents, c.expected) << c.duration << " " << c.segments.back().end;
    }
}

// Adds one file at a time, so each result can be put down to the file just added.
TEST_F(Transcription, ChoosesAudioThenCompleteVideoThenGivesUp) {
    engine_.scripts["cpu"] = recognises(10.0, {{0, 1, "x"}});
    EXPECT_EQ(failure(config_for("cpu")),
              "找不到可转写的音频或字幕，也没有含音频视频，请先运行 download 阶段。");

    // This file is no media at all and the next has a picture but no sound; neither changes the
    // message given for an empty directory.
    write_text_file(work_ / "video.mkv", "broken");
    // Needs the ffmpeg program. ASSERT matters here: if the file were not made, the expectation
    // after it would still hold, for the wrong reason.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=5 -t 1 -c:v mpeg4 '" +
                           (work_ / "video.mov").string() + "'")
                              .c_str()),
              0);
    EXPECT_EQ(failure(config_for("cpu")),
              "找不到可转写的音频或字幕，也没有含音频视频，请先运行 download 阶段。");
    // A picture together with a sound track is enough, even with the two unusable videos beside
    // it.
    ASSERT_EQ(
        std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=5 -f lavfi -i sine -t 1 -c:v "
                     "mpeg4 -c:a aac '" +
                     (work_ / "video.mp4").string() + "'")
                        .c_str()),
        0);
    transcribe(config_for("cpu"));
    EXPECT_EQ(engine_.recognised.back(), work_ / "video.mp4");
    EXPECT_EQ(lines_.front(), "[transcribe] 使用 video.mp4，设备 cpu int8_float16");
    EXPECT_TRUE(fs::exists(work_ / "video.mkv"));  // unreadable files are skipped, not deleted

    // Added last, the audio file still wins over the usable video.
    audio("audio.webm");
    transcribe(config_for("cpu"));
    EXPECT_EQ(engine_.recognised.back(), work_ / "audio.webm");
}

// Given a path, the call does not search the work directory: the subtitle and the audio there
// would otherwise win.
TEST_F(Transcription, LocalMediaPathIsUsedAsIs) {
    audio();
    write_text_file(work_ / "subtitle.zh.vtt", "00:00:01.000 --> 00:00:02.000\nsubtitle\n");
    engine_.scripts["cpu"] = recognises(10.0, {{0, 1, "spoken"}});
    fs::create_directories(work_ / "media");
    write_text_file(work_ / "media" / "clip.mp4", "x");
    // The detour through the parent directory has to be gone from the path the engine receives.
    transcribe(config_for("cpu"), work_ / "media" / ".." / "media" / "clip.mp4");
    EXPECT_EQ(engine_.recognised, std::vector<fs::path>{work_ / "media" / "clip.mp4"});
    EXPECT_EQ(read_text_file(work_ / "transcript.txt"), "spoken\n");

    try {
        // A relative path is resolved against the current directory for the message, so the user
        // sees where the file was looked for.
        transcribe(config_for("cpu"), fs::path("missing") / "clip.mp4");
        FAIL();
    } catch (const ClipwellError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "本地视频文件不存在：" + (fs::current_path() / "missing" / "clip.mp4").string());
    }
}

TEST_F(Transcription, CpuFailureIsReportedAtOnce) {
    audio();
    // On cuda this text would start the fallback; on the CPU there is nothing to fall back to, so
    // one load is made and the error reported.
    engine_.scripts["cpu"] = fails_to_load("cuBLAS library not found");
    EXPECT_EQ(failure(config_for("cpu")), "whisper.cpp 转写失败：cuBLAS library not found");
    EXPECT_EQ(engine_.loads, std::vector<std::string>{"large-v3-turbo|cpu|int8_float16"});

    FakeEngine engine;
    engine.scripts["cuda"] = recognises(100.0, {{0, 50, "a"}});
    // Recognition breaks off after a segment ending at 50 seconds, and the message names no
    // missing library.
    engine.scripts["cuda"].error_after_segments = "out of memory";
    try {
        transcribe_source(work_.path(), config_for("cuda"),
                          {.log_callback = [](const std::string&) {}, .seams = {&engine, &media_}});
        FAIL();
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "whisper.cpp 转写失败：out of memory");
        // The exception thrown by the engine stays attached as the cause.
        EXPECT_TRUE(error.cause());
    }
    EXPECT_EQ(engine.loads.size(), 1u);  // not a CUDA runtime problem: no fallback
    // One segment had arrived, but a partial transcript is not written.
    EXPECT_FALSE(fs::exists(work_ / "transcript.txt"));
}

TEST_F(Transcription, MissingCudaRuntimeFallsBackToCpuInt8) {
    audio();
    // The message text alone decides the fallback, so the three spellings must lead to the same
    // run.
    for (const std::string text :
         {"libcuBLAS.so.12: cannot open shared object file", "CUDNN_STATUS_NOT_INITIALIZED",
          "CUDA runtime implicit initialization failed"}) {
        SCOPED_TRACE(text);
        FakeEngine engine;
        engine.scripts["cuda"] = fails_to_load(text);
        engine.scripts["cpu"] = recognises(100.0, {{0, 30, "cpu words"}});
        std::vector<std::string> lines;
        std::vector<int> percents;
        transcribe_source(work_.path(), config_for("cuda"),
                          {.progress_callback = [&](int p) { percents.push_back(p); },
                           .log_callback = [&](const std::string& l) { lines.push_back(l); },
                           .seams = {&engine, &media_}});
        // Source line and 0% are logged before the model is loaded. The failed CUDA attempt
        // therefore leaves its own 0%, and the CPU run starts again with a second one, so progress
        // may repeat a value.
        std::vector<std::string> expected = {
            "[transcribe] 使用 audio.m4a，设备 cuda int8_float16",
            "[transcribe] 进度 0%",
            "警告：CUDA 运行库不可用（" + text +
                "），自动改用 CPU int8；如需 GPU，请安装 CUDA 12 cuBLAS，或将 whisper_device 改为 cpu。",
            "[transcribe] 切换为 CPU int8",
        };
        // The segment ending at 30 brings 10, 20 and 30; the jump to 100 marks the end of the run.
        for (const auto& line : progress_lines({0, 10, 20, 30, 100})) expected.push_back(line);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(percents, (std::vector<int>{0, 0, 10, 20, 30, 100}));
        EXPECT_EQ(engine.loads,
                  (std::vector<std::string>{"large-v3-turbo|cuda|int8_float16", "large-v3-turbo|cpu|int8"}));
        EXPECT_EQ(read_text_file(work_ / "transcript.txt"), "cpu words\n");
        // The cache key holds the settings really used, cpu and int8, not the configured ones.
        const WhisperModelKey cpu_key{engine.model_type(), "large-v3-turbo", "cpu", "int8"};
        EXPECT_EQ(_whisper_model_cache().count(cpu_key), 1u);

        // The configuration is unchanged: the next call tries CUDA again and falls back again, reusing the
        // CPU model.
        transcribe_source(work_.path(), config_for("cuda"),
                          {.log_callback = [](const std::string&) {}, .seams = {&engine, &media_}});
        // Two loads from the first call plus one: the failed CUDA load left nothing in the cache.
        EXPECT_EQ(engine.loads.size(), 3u);
        EXPECT_EQ(engine.loads.back(), "large-v3-turbo|cuda|int8_float16");
    }
}

TEST_F(Transcription, FallbackFailuresAndCancellation) {
    audio();
    engine_.scripts["cuda"] = fails_to_load("cublas missing");
    engine_.scripts["cpu"] = fails_to_load("model file damaged");
    // The message carries the CPU error; the text of the CUDA failure does not appear.
    EXPECT_EQ(failure(config_for("cuda")), "GPU 转写失败后，CPU 回退也失败：model file damaged");

    // Cancelling during the CPU run is a cancellation, not a failed fallback.
    FakeEngine engine;
    std::atomic<bool> cancel{false};
    engine.scripts["cuda"] = fails_to_load("cuBLAS not found");
    engine.scripts["cpu"] = recognises(100.0, kSegments);
    // Raised once the CPU run is under way, so the CUDA attempt and the switch pass uncancelled.
    engine.scripts["cpu"].before_each_segment = [&] { cancel = true; };
    std::vector<std::string> lines;
    EXPECT_THROW(transcribe_source(work_.path(), config_for("cuda"),
                                   {.log_callback = [&](const std::string& l) { lines.push_back(l); },
                                    .cancel_check = [&] { return cancel.load(); },
                                    .seams = {&engine, &media_}}),
                 DownloadCancelled);
    // With fewer than two lines the unsigned index below would wrap around, hence ASSERT.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[transcribe] 切换为 CPU int8");
    // A 10% line here would mean recognition had gone on to the second segment, which ends at 25
    // of 100 seconds.
    EXPECT_EQ(lines.back(), "[transcribe] 进度 0%");
    EXPECT_FALSE(fs::exists(work_ / "transcript.txt"));

    // A message meant for users passes unchanged.
    struct Throwing : FakeEngine {
        // The display name is inherited and would show up as a prefix if this error were wrapped
        // like an engine failure.
        std::shared_ptr<SpeechModel> load_model(const std::string&, const std::string&, const std::string&,
                                                const LogCallback&, const CancellationCheck&,
                                                const TransferProgressCallback&) const override {
            throw ClipwellError("下载语音识别模型 ggml-x.bin 失败");
        }
    } throwing;
    try {
        transcribe_source(work_.path(), config_for("cuda"),
                          {.log_callback = [](const std::string&) {}, .seams = {&throwing, &media_}});
        FAIL();
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "下载语音识别模型 ggml-x.bin 失败");
    }
}

TEST_F(Transcription, ModelIsConstructedOncePerSettings) {
    audio();
    engine_.scripts["cpu"] = recognises(10.0, {{0, 1, "x"}});
    transcribe(config_for("cpu", "int8"));
    transcribe(config_for("cpu", "int8"));
    EXPECT_EQ(engine_.loads.size(), 1u);
    // A different compute type alone makes a new key and so a second load.
    transcribe(config_for("cpu", "float16"));
    EXPECT_EQ(engine_.loads.size(), 2u);
    EXPECT_EQ(engine_.recognised.size(), 3u);
}

TEST_F(Transcription, CancellationIsCheckedBeforeEverything) {
    audio();
    engine_.scripts["cpu"] = recognises(10.0, {{0, 1, "x"}});
    // True from the first poll on: not even the line naming the source is logged.
    EXPECT_THROW(transcribe(config_for("cpu"), std::nullopt, [] { return true; }), DownloadCancelled);
    EXPECT_TRUE(engine_.loads.empty());
    EXPECT_TRUE(lines_.empty());
}

TEST(MissingCudaRuntime, MatchesNamedLibrariesInAnyCase) {
    for (const char* text : {"CUBLAS_STATUS_NOT_INITIALIZED", "libcudnn_ops.so.9", "Cuda Runtime error"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(_missing_cuda_runtime(std::runtime_error(text)));
    }
    // CUDA alone is not enough: the word runtime must follow it, or one of the two libraries be
    // named, or memory and driver trouble would be taken for a missing library.
    for (const char* text : {"CUDA out of memory", "cuda driver version is insufficient", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(_missing_cuda_runtime(std::runtime_error(text)));
    }
}

}  // namespace
}  // namespace clipwell
