/*
 * Runs model downloads against a local HTTP server and checks the files, messages and errors they
 * leave, then how settings select file names, directories and the base URL. The fixture hosts one
 * synthetic model and one voice-activity model for the whole suite, while each test downloads into
 * its own empty directory. Failure and cancellation tests end by listing that directory, since a
 * partial file must not remain there.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "http_server.h"
#include "reelnote/transcription/transcribe.h"
#include "speech_test_support.h"
#include "synthetic_whisper_model.h"
#include "test_support.h"

namespace reelnote {
namespace {

namespace fs = std::filesystem;
using namespace clipwell::testing;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // A missing directory counts as empty, because the iterator would throw on it. Iteration order
    // is unspecified, so the names are sorted to make comparisons with a fixed list reliable.
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ModelDownload : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Built once, since the tests only read from it. It is a pointer so that its lifetime runs
        // from suite setup to suite teardown.
        hosting_ = new TempDir;
        write_synthetic_whisper_model(*hosting_ / "ggml-hosted-q5_0.bin", 7);
        // The subdirectory gives the voice-activity model a base URL of its own, /vad/, apart from
        // the one for the speech model.
        fs::create_directories(*hosting_ / "vad");
        fs::copy_file(testdata("silero-v6.2.0-ggml.bin"), *hosting_ / "vad" / VAD_MODEL_FILE_NAME);
    }
    static void TearDownTestSuite() { delete hosting_; }

    // Downloads from a server that answers with the given handler and returns the error's message.
    // Only ReelnoteError is caught, so another exception type fails the test; a download that
    // succeeds is recorded as a failure and gives an empty string. The server is destroyed, and
    // its threads joined, before this returns, so a handler may refer to the caller's locals.
    std::string failure(HttpHandler handler, const std::string& file_name = "ggml-x.bin") {
        HttpServer server(std::move(handler));
        try {
            ensure_model_file(models_.path(), file_name, server.url("/"), [](const std::string&) {}, {});
        } catch (const ReelnoteError& error) {
            return error.what();
        }
        ADD_FAILURE() << "no error";
        return "";
    }

    static inline TempDir* hosting_ = nullptr;
    TempDir models_;
    ScopedEnv env_;
};

TEST_F(ModelDownload, FetchesMissingModelAndVadWithProgressThenTranscribes) {
    HttpServer server(static_files(hosting_->path()));
    // Neither level exists yet, so the download has to create both directories.
    const fs::path dir = models_ / "nested" / "models";
    env_.set("CLIPWELL_WHISPER_MODEL_DIR", dir.string())
        .set("CLIPWELL_WHISPER_MODEL_BASE_URL", server.url("/"))
        .set("CLIPWELL_WHISPER_VAD_BASE_URL", server.url("/vad/"));
    TempDir work;
    fs::copy_file(testdata("speech-en-11s.wav"), work / "audio.wav");
    Config config;
    // Together with the compute type q5_0 this selects ggml-hosted-q5_0.bin, the name under which
    // the suite setup stored the model.
    config.whisper_model = "hosted";
    config.whisper_device = "cpu";
    config.whisper_compute_type = "q5_0";
    const MediaLookup media = test_media_lookup();
    std::vector<std::string> lines;
    std::vector<int> download_percents;
    transcribe_source(work.path(), config, std::string("en"), std::nullopt, {},
                      [&](const std::string& line) { lines.push_back(line); }, {}, {nullptr, &media},
                      [&](int percent) { download_percents.push_back(percent); });
    // The model's download drives a progress bar of its own: rising whole percents up to 100.
    ASSERT_FALSE(download_percents.empty());
    // Sorted allows equal neighbours, so a repeated percentage passes but a falling one does not.
    EXPECT_TRUE(std::is_sorted(download_percents.begin(), download_percents.end()));
    EXPECT_EQ(download_percents.back(), 100);

    // Comparing the complete listing also shows that no partial file was left next to the two
    // models.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"ggml-hosted-q5_0.bin", VAD_MODEL_FILE_NAME}));
    EXPECT_EQ(read_file(dir / "ggml-hosted-q5_0.bin"), read_file(*hosting_ / "ggml-hosted-q5_0.bin"));
    auto has_line = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(
        has_line("[transcribe] 正在下载模型 ggml-hosted-q5_0.bin：" + server.url("/ggml-hosted-q5_0.bin")));
    EXPECT_TRUE(has_line("[transcribe] 模型已保存：" + (dir / "ggml-hosted-q5_0.bin").string()));
    EXPECT_TRUE(has_line("[transcribe] 正在下载模型 " + std::string(VAD_MODEL_FILE_NAME) + "：" +
                         server.url("/vad/" + std::string(VAD_MODEL_FILE_NAME))));
    // The prefix names the speech model, so progress lines for the voice-activity model are not
    // collected.
    const std::string progress_prefix = "[transcribe] 下载模型 ggml-hosted-q5_0.bin：";
    std::vector<std::string> progress;
    for (const auto& line : lines) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (line.rfind(progress_prefix, 0) == 0) progress.push_back(line.substr(progress_prefix.size()));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().rfind("100%（", 0), 0u) << progress.back();
    EXPECT_TRUE(fs::exists(work / "transcript.srt"));
    // One request for each file: no retry and no separate request to ask for the size.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ModelDownload, FailedDownloadsLeaveNothingAndSayWhatToDo) {
    std::string content = read_file(*hosting_ / "ggml-hosted-q5_0.bin");
    const std::string truncated = failure([&](const HttpRequest&) {
        HttpResponse response;
        response.body = content;
        // The server still announces the full length but closes after half the body, so the client
        // has to notice that bytes are missing.
        response.truncate_after = content.size() / 2;
        return response;
    });
    EXPECT_EQ(truncated.rfind("下载语音识别模型 ggml-x.bin 失败：", 0), 0u) << truncated;
    EXPECT_NE(truncated.find("CLIPWELL_WHISPER_MODEL_DIR"), std::string::npos);
    EXPECT_NE(truncated.find("/ggml-x.bin 放到 " + models_.path().string()), std::string::npos) << truncated;

    EXPECT_NE(failure([](const HttpRequest&) { return HttpResponse::text(404, "missing"); }).find("404"),
              std::string::npos);
    // The status is 200 here, so only the content can show that a web page came back in place of a
    // model.
    EXPECT_NE(failure([](const HttpRequest&) {
                  return HttpResponse::text(200, "<html>login</html>");
              }).find("下载的内容不是 ggml 模型文件"),
              std::string::npos);
    // Covers all three failures above, as they share this directory.
    EXPECT_TRUE(names_in(models_.path()).empty());
}

TEST_F(ModelDownload, ProgressLineWritesSizesWithAPointUnderACommaLocale) {
    ScopedLocale locale(COMMA_LOCALE);
    if (!locale.active()) GTEST_SKIP() << "locale " << COMMA_LOCALE << " is not installed";
    HttpServer server([](const HttpRequest&) {
        HttpResponse response;
        // The body opens with "lmgg", the letters of "ggml" reversed, which lets it pass the
        // content check that rejects the HTML page. With the filler it is 1,250,000 bytes, shown
        // as 1.2 MB; a comma locale could turn that into "1,2".
        response.body = "lmgg" + std::string(1'250'000 - 4, 'x');
        return response;
    });
    std::vector<std::string> lines;
    ensure_model_file(models_.path(), "ggml-x.bin", server.url("/"),
                      [&](const std::string& line) { lines.push_back(line); }, {});
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "[transcribe] 下载模型 ggml-x.bin：100%（1.2 MB / 1.2 MB）"),
        lines.end());
}

TEST_F(ModelDownload, CancellationStopsTheTransferAndRemovesIt) {
    HttpServer server([](const HttpRequest&) {
        HttpResponse response;
        // 400,004 bytes in pieces of 4096 make 98 pieces with 97 pauses of 20 ms, nearly two
        // seconds in all, which leaves time to cancel in the middle.
        response.body = "lmgg" + std::string(400000, 'x');
        response.chunk_size = 4096;
        response.chunk_delay = std::chrono::milliseconds(20);
        return response;
    });
    int progress_lines = 0;
    // The message callback counts lines and the cancel callback reads that count, so cancellation
    // is requested from the second message on.
    EXPECT_THROW(ensure_model_file(
                     models_.path(), "ggml-slow.bin", server.url("/"),
                     [&](const std::string&) { ++progress_lines; }, [&] { return progress_lines >= 2; }),
                 DownloadCancelled);
    EXPECT_TRUE(names_in(models_.path()).empty());
}

TEST(ModelFileNames, ComputeTypeSelectsTheVariant) {
    // Both float types map to the plain file, the three int8 types to q8_0, and q5_0 to its own
    // variant.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"float16", "ggml-large-v3-turbo.bin"},           {"float32", "ggml-large-v3-turbo.bin"},
        {"int8", "ggml-large-v3-turbo-q8_0.bin"},         {"int8_float16", "ggml-large-v3-turbo-q8_0.bin"},
        {"int8_float32", "ggml-large-v3-turbo-q8_0.bin"}, {"q5_0", "ggml-large-v3-turbo-q5_0.bin"},
    };
    for (const auto& [compute_type, file] : cases) {
        EXPECT_EQ(whisper_model_file_name("large-v3-turbo", compute_type), file) << compute_type;
    }
    EXPECT_THROW(whisper_model_file_name("large-v3-turbo", "int4"), std::invalid_argument);
    // The model name becomes part of a file name, so one holding path separators must be refused.
    EXPECT_THROW(whisper_model_file_name("../etc", "int8"), std::invalid_argument);

    ScopedEnv env;
    // The explicit directory setting wins over the cache location, so it has to be unset before
    // XDG_CACHE_HOME can take effect.
    env.unset("CLIPWELL_WHISPER_MODEL_DIR").set("XDG_CACHE_HOME", "/tmp/cache-home");
    EXPECT_EQ(whisper_model_dir(), fs::path("/tmp/cache-home/clipwell/whisper-models"));
    // Without HOME the account's own home, never a folder shared under /tmp.
    env.unset("XDG_CACHE_HOME").unset("HOME");
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(whisper_model_dir(), fs::path(account->pw_dir) / ".cache/clipwell/whisper-models");
    env.set("CLIPWELL_WHISPER_MODEL_DIR", "/srv/models")
        .set("CLIPWELL_WHISPER_MODEL_BASE_URL", "http://mirror/x//");
    EXPECT_EQ(whisper_model_dir(), fs::path("/srv/models"));
    // Both trailing slashes are dropped, not just one.
    EXPECT_EQ(whisper_model_base_url(), "http://mirror/x");
}

}  // namespace
}  // namespace reelnote
