/*
 * Drives the real whisper.cpp engine together with audio decoding, speech detection and Chinese
 * character conversion. The models have random weights, so the tests look at times, progress,
 * cancellation and the form of the text rather than at recognised words. The hosting directory is
 * filled once, and the fixture points the model directory variable at it and leaves the engine
 * seam null to get the real engine. Loaded models stay in the process-wide cache from test to
 * test, so a test cannot count on a fresh load. Several tests also need the ffmpeg program to make
 * their media.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/text.h"
#include "clipwell/transcription/audio_decoder.h"
#include "clipwell/transcription/transcribe.h"
#include "clipwell/transcription/transcribe_internal.h"
#include "http_server.h"
#include "speech_test_support.h"
#include "synthetic_whisper_model.h"
#include "test_support.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using namespace clipwell::testing;

// One synthetic model for the whole test program, served from a hosting directory.
// Token 2664 of the multilingual vocabulary is the Traditional character 這.
constexpr int kTraditionalToken = 2664;

// Filled on the first call by the initialiser of a local static, which C++ runs once even when
// threads compete. The directory is declared first so that it exists when the lambda writes into
// it, and it stays until the program ends.
const fs::path& hosting_dir() {
    static TempDir dir;
    static bool ready = [] {
        write_synthetic_whisper_model(dir / "ggml-synthetic-q8_0.bin");
        // Another seed and a fixed token: this model repeats one known character, which makes its
        // text predictable.
        write_synthetic_whisper_model(dir / "ggml-traditional-q8_0.bin", 3, kTraditionalToken);
        fs::copy_file(dir / "ggml-synthetic-q8_0.bin", dir / "ggml-synthetic.bin");
        // Copied under the file name the engine looks for when it filters out silence.
        fs::copy_file(testdata("silero-v6.2.0-ggml.bin"), dir / VAD_MODEL_FILE_NAME);
        return true;
    }();
    (void)ready;
    return dir.path();
}

// The name picks one of the models in the hosting directory: synthetic or traditional.
Config cpu_config(const std::string& model = "synthetic") {
    Config config;
    config.whisper_model = model;
    config.whisper_device = "cpu";
    config.whisper_compute_type = "int8";
    return config;
}

// The callbacks it returns hold a pointer to it, so it has to stay in place until the
// transcription returns.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<int> percents;
    LogCallback log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    TranscriptionProgress progress() {
        return [this](int percent) { percents.push_back(percent); };
    }
};

class WhisperCppTranscription : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("CLIPWELL_WHISPER_MODEL_DIR", hosting_dir().string());
        // A copy in the work directory, so a test can replace it without touching the test data.
        fs::copy_file(testdata("speech-en-11s.wav"), work_ / "audio.wav");
    }
    TempDir work_;
    ScopedEnv env_;
    MediaLookup media_ = test_media_lookup();
    // The null engine makes transcribe_source use whisper.cpp. media_ is declared above and
    // therefore already built when its address is taken.
    TranscriptionSeams seams_{nullptr, &media_};
};

TEST_F(WhisperCppTranscription, TranscribesSpeechEndToEndAndReusesTheModel) {
    Recorder recorder;
    const auto txt = transcribe_source(work_.path(), cpu_config(),
                                       {.language = std::string("en"),
                                        .progress_callback = recorder.progress(),
                                        .log_callback = recorder.log(),
                                        .seams = seams_});
    EXPECT_EQ(txt, work_ / "transcript.txt");

    const auto segments = load_transcript_segments(work_.path());
    ASSERT_FALSE(segments.empty());
    for (const auto& segment : segments) {
        EXPECT_LE(segment.start, segment.end);
        // The clip lasts about 11 seconds; half a second is left for rounding at the end.
        EXPECT_LE(segment.end, 11.5);
    }
    EXPECT_FALSE(read_text_file(txt).empty());

    // Guards the fixed indexes below, which would read past the end of a shorter log.
    ASSERT_GE(recorder.lines.size(), 3u);
    EXPECT_EQ(recorder.lines[0], "[transcribe] 使用 audio.wav，设备 cpu int8");
    EXPECT_EQ(recorder.lines[1], "[transcribe] 进度 0%");
    EXPECT_EQ(recorder.lines.back(), "[transcribe] 进度 100%");
    ASSERT_GE(recorder.percents.size(), 2u);
    EXPECT_EQ(recorder.percents.front(), 0);
    EXPECT_EQ(recorder.percents.back(), 100);
    // No fallback takes place here, so unlike in the CUDA test the values must not drop back to 0.
    EXPECT_TRUE(std::is_sorted(recorder.percents.begin(), recorder.percents.end()));
    for (const int percent : recorder.percents) EXPECT_EQ(percent % 10, 0);

    const WhisperModelKey key{whisper_cpp_engine().model_type(), "synthetic", "cpu", "int8"};
    ASSERT_EQ(_whisper_model_cache().count(key), 1u);
    // Holding the model keeps it alive, so a new one could not reuse its address, and equality
    // after the second call proves that the same object is still cached.
    const auto model = _whisper_model_cache().at(key);
    // The second call finds the model in the cache, even with its files gone.
    env_.set("CLIPWELL_WHISPER_MODEL_DIR", (work_ / "no-models-here").string());
    Recorder second;
    transcribe_source(work_.path(), cpu_config(),
                      {.language = std::string("en"),
                       .media_path = work_ / "audio.wav",
                       .progress_callback = second.progress(),
                       .log_callback = second.log(),
                       .seams = seams_});
    EXPECT_EQ(_whisper_model_cache().at(key), model);
    // The directory named in the variable was not created either.
    EXPECT_FALSE(fs::exists(work_ / "no-models-here"));
    EXPECT_EQ(second.percents.back(), 100);
}

TEST_F(WhisperCppTranscription, CancellationStopsInsideRecognition) {
    // A full run (which also warms the cache) counts how often the check is polled: a handful of times before
    // recognition (start, progress 0, model look-up, audio decoding), then by whisper.cpp before every
    // computation.
    int full_run_polls = 0;
    transcribe_source(work_.path(), cpu_config(),
                      {.language = std::string("en"),
                       .log_callback = [](const std::string&) {},
                       .cancel_check = [&] { return ++full_run_polls, false; },
                       .seams = seams_});
    // Cleared away so that the later checks on these files speak of the cancelled run and the one
    // after it.
    fs::remove(work_ / "transcript.txt");
    fs::remove(work_ / "transcript.srt");
    // Chosen to lie past the few polls made before recognition. If more polls are added there,
    // this number must grow, or the cancellation no longer falls inside whisper.cpp.
    const int answer_true_at = 10;
    // A margin of five makes sure that the tenth poll is not one of the last.
    ASSERT_GT(full_run_polls, answer_true_at + 5);

    int polls = 0;
    Recorder recorder;
    try {
        transcribe_source(work_.path(), cpu_config(),
                          {.language = std::string("en"),
                           .progress_callback = recorder.progress(),
                           .log_callback = recorder.log(),
                           .cancel_check = [&] { return ++polls >= answer_true_at; },
                           .seams = seams_});
        FAIL() << "expected cancellation";
    } catch (const DownloadCancelled& error) {
        EXPECT_STREQ(error.what(), "用户取消了下载。");
    }
    EXPECT_EQ(polls, answer_true_at);  // stopped at the first true answer
    // The 0 comes before recognition starts; no tenth was reached after it.
    EXPECT_EQ(recorder.percents, std::vector<int>{0});
    EXPECT_FALSE(fs::exists(work_ / "transcript.txt"));

    // The cached model is still usable after an aborted recognition.
    transcribe_source(
        work_.path(), cpu_config(),
        {.language = std::string("en"), .log_callback = [](const std::string&) {}, .seams = seams_});
    EXPECT_TRUE(fs::exists(work_ / "transcript.srt"));
}

TEST_F(WhisperCppTranscription, ChineseComesOutInSimplifiedCharacters) {
    // The model always says 這: recognised as Chinese it is written 这, in another language it stays as said.
    for (const auto& [language, expected] :
         std::vector<std::pair<std::string, std::string>>{{"zh", "这"}, {"ja", "這"}}) {
        SCOPED_TRACE(language);
        transcribe_source(work_.path(), cpu_config("traditional"),
                          {.language = language, .log_callback = [](const std::string&) {}, .seams = seams_});
        // Takes off the line break at the end of the file, which would spoil the comparison below.
        const std::string text = strip(read_text_file(work_ / "transcript.txt"));
        ASSERT_FALSE(text.empty());
        std::string repeated;
        while (repeated.size() < text.size()) repeated += expected;
        // The expected text is made of whole copies until it is at least as long in bytes, so a
        // foreign or cut character anywhere makes the two differ.
        EXPECT_EQ(text, repeated);
    }
}

TEST_F(WhisperCppTranscription, CudaWithoutGpuBackendFallsBackToCpuInt8) {
    Config config = cpu_config();
    config.whisper_device = "cuda";
    config.whisper_compute_type = "int8_float16";
    Recorder recorder;
    transcribe_source(work_.path(), config,
                      {.language = std::string("en"),
                       .progress_callback = recorder.progress(),
                       .log_callback = recorder.log(),
                       .seams = seams_});
    ASSERT_GE(recorder.lines.size(), 5u);
    EXPECT_EQ(recorder.lines[0], "[transcribe] 使用 audio.wav，设备 cuda int8_float16");
    EXPECT_EQ(recorder.lines[1], "[transcribe] 进度 0%");
    EXPECT_TRUE(recorder.lines[2].starts_with("警告：CUDA 运行库不可用（"));
    // The fallback is decided by the message text, so the engine's own error must name the library
    // for the switch to happen at all.
    EXPECT_NE(recorder.lines[2].find("cuBLAS"), std::string::npos);
    EXPECT_EQ(recorder.lines[3], "[transcribe] 切换为 CPU int8");
    EXPECT_EQ(recorder.lines[4], "[transcribe] 进度 0%");
    // One 0 from the failed CUDA attempt, one from the CPU run.
    EXPECT_EQ((std::vector<int>(recorder.percents.begin(), recorder.percents.begin() + 2)),
              (std::vector<int>{0, 0}));
    EXPECT_EQ(recorder.percents.back(), 100);
    EXPECT_TRUE(fs::exists(work_ / "transcript.srt"));
}

TEST_F(WhisperCppTranscription, DecodesAnyContainerWithAudioTo16kMono) {
    const auto wav = decode_audio_for_speech(testdata("speech-en-11s.wav"));
    // Samples divided by the rate give seconds.
    EXPECT_NEAR(static_cast<double>(wav.size()) / SPEECH_SAMPLE_RATE, 11.0, 0.6);
    const fs::path mkv = work_ / "video.mkv";
    // Stereo AAC at 44.1 kHz beside a picture: decoding has to pick out the sound, mix it down and
    // resample it. The test picture has no end of its own, so -shortest stops it with the speech.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -i '" +
                                testdata("speech-en-11s.wav").string() +
                                "' -ac 2 -ar 44100 -c:a aac -c:v mpeg4 -shortest '" + mkv.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto decoded = decode_audio_for_speech(mkv);
    EXPECT_NEAR(static_cast<double>(decoded.size()) / SPEECH_SAMPLE_RATE, 11.0, 0.6);
    float peak = 0;
    for (const float sample : decoded) peak = std::max(peak, std::abs(sample));
    // A peak above 0.05 rules out silence, and the upper bound shows that samples are scaled to
    // about one rather than left as integers, with a little room for overshoot from the lossy
    // codec.
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.01f);
    EXPECT_THROW(decode_audio_for_speech(work_ / "missing.wav"), std::runtime_error);
}

// One second of AAC whose movie header claims `timescale` and `duration` (the 32-bit fields of a version 0
// "mvhd" box).
fs::path audio_claiming(const fs::path& directory, const std::string& name, std::uint32_t timescale,
                        std::uint32_t duration) {
    const fs::path path = directory / name;
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + path.string() + "'";
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns nothing.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string bytes = read_text_file(path);
    const std::size_t box = bytes.find("mvhd");
    EXPECT_NE(box, std::string::npos);
    // Version 1 stores the times in 64 bits, which would move the two fields away from the offset
    // used below.
    EXPECT_EQ(bytes[box + 4], 0) << "version 0 expected";
    std::size_t at = box + 16;  // type, version and flags, creation and modification times
    // The duration follows the timescale directly, so one running position serves both.
    for (const std::uint32_t value : {timescale, duration}) {
        // MP4 numbers are big-endian, hence the highest byte first: 1000 is written as 00 00 03
        // E8.
        for (int shift = 24; shift >= 0; shift -= 8) bytes[at++] = static_cast<char>((value >> shift) & 0xFF);
    }
    write_text_file(path, bytes);
    return path;
}

// A header claiming 596 hours used to reserve 137 GB (std::bad_alloc); a larger claim overflowed the sample
// count. The buffer now grows with the audio that really arrives.
TEST(SpeechAudio, AHeaderThatLiesAboutItsLengthCostsNothing) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t timescale;
        std::uint32_t duration;
    };
    // 0x7FFFFFFF units at 1000 per second are about 2147484 seconds, or 596 hours; 0xFFFFFFFF
    // whole seconds are about 136 years.
    for (const Case& c : std::vector<Case>{{"596h.m4a", 1000, 0x7FFFFFFF}, {"136y.m4a", 1, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.name);
        const auto samples =
            decode_audio_for_speech(audio_claiming(dir.path(), c.name, c.timescale, c.duration));
        EXPECT_NEAR(static_cast<double>(samples.size()) / SPEECH_SAMPLE_RATE, 1.0, 0.1);
        // Capacity shows what was reserved, which the size would hide. Ten minutes at 16 kHz are
        // 9.6 million samples, or about 38 MB, far below what either header claims.
        EXPECT_LE(samples.capacity(), std::size_t{600} * SPEECH_SAMPLE_RATE);
    }
}

// Speech copies separated by five seconds of silence (longer than the two-second minimum pause).
std::vector<float> speech_with_pauses(int copies, double leading_silence = 0.0) {
    const auto speech = decode_audio_for_speech(testdata("speech-en-11s.wav"));
    std::vector<float> audio(static_cast<std::size_t>(leading_silence * SPEECH_SAMPLE_RATE), 0.0f);
    for (int i = 0; i < copies; ++i) {
        // Silence goes between copies and not after the last: two copies give about 11 + 5 + 11 =
        // 27 seconds.
        if (i > 0) audio.insert(audio.end(), 5 * SPEECH_SAMPLE_RATE, 0.0f);
        audio.insert(audio.end(), speech.begin(), speech.end());
    }
    return audio;
}

TEST(SpeechDetection, FindsTheSpeechStretchesAcrossBlocks) {
    const fs::path vad = testdata("silero-v6.2.0-ggml.bin");
    // The exact length is measured, since an error in it would add up over twelve copies.
    const double copy = static_cast<double>(decode_audio_for_speech(testdata("speech-en-11s.wav")).size()) /
                        SPEECH_SAMPLE_RATE;
    const auto two = speech_stretches(speech_with_pauses(2), vad);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[0].first, 0.0, 0.5);
    EXPECT_NEAR(two[0].second, copy + 0.4, 0.6);  // speech padding
    EXPECT_NEAR(two[1].first, copy + 5.0 - 0.4, 0.6);

    // Twelve copies: the two-minute block border falls inside the eighth, which still comes out whole.
    const auto twelve = speech_stretches(speech_with_pauses(12), vad);
    // Copies start about every 16 seconds, so the eighth runs from 112 to 123 and has the border
    // at 120 inside it. Cut there, it would come out as two stretches and make thirteen.
    ASSERT_EQ(twelve.size(), 12u);
    for (std::size_t i = 0; i < twelve.size(); ++i) {
        // Padding moves a start forward by 0.4 seconds, but not to before the beginning of the
        // audio.
        EXPECT_NEAR(twelve[i].first, std::max(0.0, (copy + 5.0) * static_cast<double>(i) - 0.4), 0.6) << i;
        if (i > 0) {
            EXPECT_GT(twelve[i].first, twelve[i - 1].second);
        }
    }

    int polls = 0;
    // Twelve copies last about 187 seconds and fill more than one block. The first poll answers
    // false, the second true, so the first block is done before the call stops.
    EXPECT_THROW(speech_stretches(speech_with_pauses(12), vad, [&] { return ++polls > 1; }),
                 DownloadCancelled);
    EXPECT_EQ(polls, 2);  // checked between blocks
}

TEST_F(WhisperCppTranscription, TimesAreMappedBackAcrossRemovedSilence) {
    // Twenty seconds of silence first: recognition sees only the speech, the transcript keeps the original
    // times.
    const auto audio = speech_with_pauses(1, 20.0);
    const fs::path wav = work_ / "audio.wav";
    fs::remove(wav);
    {
        // The inner scope closes the stream, so that all samples are on disk before ffmpeg reads
        // them.
        std::ofstream raw(work_ / "audio.f32", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(audio.data()),
                  static_cast<std::streamsize>(audio.size() * sizeof(float)));
    }
    // Raw samples have no header, so format, rate and channel count must stand before the input
    // they describe.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f f32le -ar 16000 -ac 1 -i '" +
                           (work_ / "audio.f32").string() + "' '" + wav.string() + "'")
                              .c_str()),
              0);
    transcribe_source(
        work_.path(), cpu_config(),
        {.language = std::string("en"), .log_callback = [](const std::string&) {}, .seams = seams_});
    const auto segments = load_transcript_segments(work_.path());
    ASSERT_FALSE(segments.empty());
    // Speech starts at 20 seconds, and the margin allows for padding. Without the mapping the
    // first segment would start near 0.
    EXPECT_GE(segments.front().start, 19.0);
    // 20 seconds of silence, 11 of speech and half a second of tolerance.
    EXPECT_LE(segments.back().end, 31.5);
}

TEST(SimplifiedChinese, TraditionalCharactersBecomeSimplified) {
    // Characters that are the same in both scripts, punctuation and Latin letters must pass
    // through unchanged.
    EXPECT_EQ(to_simplified_chinese("這個視頻說的是繁體字，還有English。"),
              "这个视频说的是繁体字，还有English。");
    // Converting text that is already simplified changes nothing, so the caller need not know the
    // script beforehand.
    EXPECT_EQ(to_simplified_chinese("简体保持不变"), "简体保持不变");
}

TEST(SpeechRuntime, SelfCheckFindsModelTypeVadAndVersion) {
    ScopedEnv env;
    // This test has no fixture, so it sets the variable itself before the check looks for the
    // models.
    env.set("CLIPWELL_WHISPER_MODEL_DIR", hosting_dir().string());
    const auto report = speech_runtime_self_check();
    EXPECT_FALSE(report.model_type.empty());
    // Tied to the whisper.cpp library in use: an upgrade has to change this text as well.
    EXPECT_EQ(report.engine_version, "1.9.1");
    EXPECT_EQ(report.vad_model, hosting_dir() / VAD_MODEL_FILE_NAME);
}

}  // namespace
}  // namespace clipwell
