/*
 * Runs model downloads against HTTP servers started inside the tests, then checks the model
 * folder, the log lines and the error texts. One small synthetic model is written for the whole
 * suite, and the request handlers serve it whole, cut, damaged, slowed or by way of a redirect.
 * The first test goes through transcribe_source, so the fetched files are also used; later ones
 * call the download functions directly on the fixture's own model folder. The folder listing is
 * the main evidence: a model's name may appear there only after its content was accepted, and an
 * unfinished transfer only with the .part ending.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "clipwell/foundation/digest.h"
#include "clipwell/transcription/transcribe.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "speech_test_support.h"
#include "synthetic_whisper_model.h"
#include "test_support.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using namespace clipwell::testing;

// A folder that does not exist gives the same empty list as an empty one, so a test can ask about
// it before any download has created it.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The download lock file stays, as every lock file does; the models are what these tests look at.
        if (entry.path().filename() != MODEL_DOWNLOAD_LOCK_FILE_NAME)
            names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets the tests compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary stream closes at the end of the statement, so the content is in the file before
// the caller goes on.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Each test gets a new fixture object, and with it its own models_ and env_. The folder behind
// hosting_ is shared by the whole suite, so tests may read from it but must not change it.
class ModelDownload : public ::testing::Test {
  protected:
    // The folder layout becomes the URL layout: static_files serves the model under "/" and the
    // voice-activity model under "/vad/". The file name has to match what the settings "hosted"
    // and "q5_0" produce in the first test.
    static void SetUpTestSuite() {
        hosting_ = new TempDir;
        write_synthetic_whisper_model(*hosting_ / "ggml-hosted-q5_0.bin", 7);
        fs::create_directories(*hosting_ / "vad");
        fs::copy_file(testdata("silero-v6.2.0-ggml.bin"), *hosting_ / "vad" / VAD_MODEL_FILE_NAME);
    }
    static void TearDownTestSuite() { delete hosting_; }

    // Runs one download against a server that lives only for this call and returns the error text.
    // An unexpected success is recorded as a test failure and gives an empty string, in which no
    // expected text is found. Files left in models_ stay there for the next call within the same
    // test.
    std::string failure(HttpHandler handler, const std::string& file_name = "ggml-x.bin") {
        HttpServer server(std::move(handler));
        try {
            ensure_model_file(models_.path(), file_name, server.url("/"), [](const std::string&) {}, {});
        } catch (const ClipwellError& error) {
            return error.what();
        }
        ADD_FAILURE() << "no error";
        return "";
    }

    // Static because the suite hooks run without a fixture object, and a pointer so that those
    // hooks decide when the folder is created and deleted.
    static inline TempDir* hosting_ = nullptr;
    TempDir models_;
    ScopedEnv env_;
};

TEST_F(ModelDownload, FetchesMissingModelAndVadWithProgressThenTranscribes) {
    HttpServer server(static_files(hosting_->path()));
    // Neither "nested" nor "models" exists yet, so the download has to create the whole path.
    const fs::path dir = models_ / "nested" / "models";
    env_.set("CLIPWELL_WHISPER_MODEL_DIR", dir.string())
        .set("CLIPWELL_WHISPER_MODEL_BASE_URL", server.url("/"))
        .set("CLIPWELL_WHISPER_VAD_BASE_URL", server.url("/vad/"));
    TempDir work;
    // The name matters: test_media_lookup finds audio files by the prefix "audio.".
    fs::copy_file(testdata("speech-en-11s.wav"), work / "audio.wav");
    Config config;
    config.whisper_model = "hosted";
    config.whisper_device = "cpu";
    config.whisper_compute_type = "q5_0";
    const MediaLookup media = test_media_lookup();
    std::vector<std::string> lines;
    std::vector<int> download_percents;
    std::vector<TransferProgress> heard;
    transcribe_source(work.path(), config,
                      {.language = std::string("en"),
                       .log_callback = [&](const std::string& line) { lines.push_back(line); },
                       .seams = {nullptr, &media},
                       .model_download_progress =
                           [&](const TransferProgress& progress) {
                               heard.push_back(progress);
                               // Integer division rounds down, so 999 of 1000 bytes still count as
                               // 99 and 100 appears only once everything has arrived. value()
                               // throws when the total is unknown, so the test also requires every
                               // progress report to carry a total.
                               download_percents.push_back(
                                   static_cast<int>(progress.received * 100 / progress.total.value()));
                           }});
    // The model's download drives a progress bar of its own: each whole percent once, rising up to 100, with
    // the sizes it measures.
    ASSERT_FALSE(download_percents.empty());
    // is_sorted accepts equal neighbours and adjacent_find finds them, so the two checks together
    // mean strictly rising.
    EXPECT_TRUE(std::is_sorted(download_percents.begin(), download_percents.end()));
    EXPECT_EQ(std::adjacent_find(download_percents.begin(), download_percents.end()),
              download_percents.end());
    EXPECT_EQ(download_percents.back(), 100);
    EXPECT_EQ(heard.back().received, fs::file_size(*hosting_ / "ggml-hosted-q5_0.bin"));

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
    // The line that announces the download begins differently after the tag, so this prefix picks
    // out the progress lines alone. Cutting it off leaves text such as "100%（", which is what the
    // check below looks at.
    const std::string progress_prefix = "[transcribe] 下载模型 ggml-hosted-q5_0.bin：";
    std::vector<std::string> progress;
    for (const auto& line : lines) {
        if (line.starts_with(progress_prefix)) progress.push_back(line.substr(progress_prefix.size()));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(progress.back().starts_with("100%（")) << progress.back();
    EXPECT_TRUE(fs::exists(work / "transcript.srt"));
    // One request per file: the download neither asks for a file's size in advance nor fetches
    // anything twice.
    EXPECT_EQ(server.requests().size(), 2u);
}

// An installed program ships the voice-activity model, so a first run needs the network only for the Whisper
// model; the model folder's own copy still wins, and without either the model is fetched as before.
TEST_F(ModelDownload, VadModelComesFromTheFolderThenTheShippedCopyThenTheHosting) {
    HttpServer server(static_files(hosting_->path()));
    env_.set("CLIPWELL_WHISPER_VAD_BASE_URL", server.url("/vad/"));
    TempDir shipped_dir;
    const fs::path shipped = shipped_dir / VAD_MODEL_FILE_NAME;
    fs::copy_file(testdata("silero-v6.2.0-ggml.bin"), shipped);
    const fs::path own = models_ / VAD_MODEL_FILE_NAME;
    const auto quiet = [](const std::string&) {};

    // The shipped copy is used where it lies: its own path comes back, nothing is copied into the
    // model folder and the server hears nothing.
    EXPECT_EQ(ensure_vad_model(models_.path(), quiet, {}, shipped), shipped);
    EXPECT_TRUE(names_in(models_.path()).empty());
    EXPECT_TRUE(server.requests().empty());

    // The text is no valid model and still wins, which shows that the presence of the folder's own
    // file decides and not its content.
    write_file(own, "a model the user put there");
    EXPECT_EQ(ensure_vad_model(models_.path(), quiet, {}, shipped), own);
    fs::remove(own);

    // With neither copy present the model is fetched and stored in the model folder. The single
    // request counted here also confirms that the two earlier calls made none.
    EXPECT_EQ(ensure_vad_model(models_.path(), quiet, {}, shipped_dir / "absent.bin"), own);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(read_file(own), read_file(shipped));
}

TEST_F(ModelDownload, FailedDownloadsKeepNoModelAndSayWhatToDo) {
    std::string content = read_file(*hosting_ / "ggml-hosted-q5_0.bin");
    const std::string truncated = failure([&](const HttpRequest&) {
        HttpResponse response;
        response.body = content;
        // The body stops halfway, so the transfer itself breaks off, unlike an answer that is
        // complete but too short.
        response.truncate_after = content.size() / 2;
        return response;
    });
    // The message has to name the file that failed, the variable that selects another folder, and
    // the address and folder for fetching the file by hand.
    EXPECT_TRUE(truncated.starts_with("下载语音识别模型 ggml-x.bin 失败：")) << truncated;
    EXPECT_NE(truncated.find("CLIPWELL_WHISPER_MODEL_DIR"), std::string::npos);
    EXPECT_NE(truncated.find("/ggml-x.bin 放到 " + models_.path().string()), std::string::npos) << truncated;
    // The cut transfer stays as the one partial file for the next attempt, never under the model's name.
    EXPECT_EQ(names_in(models_.path()), (std::vector<std::string>{"ggml-x.bin.part"}));
    // Without this the next attempts would start from the partial file, and the empty listing at
    // the end would not speak for them alone.
    fs::remove(models_ / "ggml-x.bin.part");

    EXPECT_NE(failure([](const HttpRequest&) { return HttpResponse::text(404, "missing"); }).find("404"),
              std::string::npos);
    // A login page in front of the network answers with status 200, so the status proves nothing
    // and the content itself has to be recognised as a model.
    EXPECT_NE(failure([](const HttpRequest&) {
                  return HttpResponse::text(200, "<html>login</html>");
              }).find("下载的内容不是 ggml 模型文件"),
              std::string::npos);
    // Neither the 404 nor the wrong content leaves a partial file, since there is nothing in them
    // worth resuming.
    EXPECT_TRUE(names_in(models_.path()).empty());
}

TEST_F(ModelDownload, ProgressLineWritesSizesWithAPointUnderACommaLocale) {
    ScopedLocale locale(COMMA_LOCALE);
    // A locale that is not installed cannot change the number format, so the test would pass
    // without having tested anything.
    if (!locale.active()) GTEST_SKIP() << "locale " << COMMA_LOCALE << " is not installed";
    HttpServer server([](const HttpRequest&) {
        HttpResponse response;
        // The leading "lmgg" lets the body pass as a ggml model. Its size is not a whole number of
        // megabytes, so the line needs a decimal digit, where a comma locale would show.
        response.body = "lmgg" + std::string(1'250'000 - 4, 'x');
        return response;
    });
    std::vector<std::string> lines;
    ensure_model_file(models_.path(), "ggml-x.bin", server.url("/"),
                      [&](const std::string& line) { lines.push_back(line); }, {});
    // The speed that follows the sizes is written the same way.
    const auto last = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        // The speed differs from run to run, so the line is found by the part before it and the
        // rest is checked below by its ending.
        return line.starts_with("[transcribe] 下载模型 ggml-x.bin：100%（1.2 MB / 1.2 MB，");
    });
    ASSERT_NE(last, lines.end());
    // The full-width comma between the sizes and the speed consists of other bytes in UTF-8, so
    // this search finds only an ASCII comma.
    EXPECT_EQ(last->find(','), std::string::npos) << *last;
    EXPECT_TRUE(last->ends_with(" MB/s）")) << *last;
}

// The hosting names a large file's SHA-256 in its entity tag; a damaged or cut answer must never become the
// model.
TEST_F(ModelDownload, OnlyTheAnnouncedLengthAndDigestAreAccepted) {
    const std::string content = read_file(*hosting_ / "ggml-hosted-q5_0.bin");
    // The damaged range below ends at byte 12288, so it lies inside the file with intact bytes on
    // both sides.
    ASSERT_GT(content.size(), 16384u);
    const std::string digest = sha256_hex(content);
    std::string flipped = content;
    // Inverting 4096 bytes in the middle keeps both the length and the start of the file, so only
    // the digest can reveal the damage.
    for (std::size_t i = 8192; i < 8192 + 4096; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    struct Case {
        std::string name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string reason;
    };
    // The cut bodies are sent as complete answers, so the transfer ends without an error and only
    // the announced values can expose them. The second case carries the digest in a weak tag,
    // marked W/, which must count just like a strong one. The third has no digest and relies on
    // the size alone.
    const std::vector<Case> cases = {
        {"flipped bytes",
         flipped,
         {{"ETag", "\"" + digest + "\""}},
         "下载的文件校验失败（SHA-256 与服务器给出的 "},
        {"cut answer",
         content.substr(0, content.size() / 2),
         {{"ETag", "W/\"" + digest + "\""}},
         "下载的文件校验失败"},
        {"cut answer with linked size",
         content.substr(0, content.size() / 2),
         {{"X-Linked-Size", std::to_string(content.size())}},
         "下载的文件不完整（收到 " + std::to_string(content.size() / 2) + " 字节，应为 " +
             std::to_string(content.size()) + " 字节）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = failure([&](const HttpRequest&) {
            HttpResponse response;
            response.body = c.body;
            response.headers = c.headers;
            return response;
        });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // Unlike a broken transfer, a rejected file leaves no partial behind; a later run would
        // otherwise resume from bytes already known to be wrong.
        EXPECT_TRUE(names_in(models_.path()).empty());
    }

    // The counterpart to the cases above: the same kind of header with matching content is
    // accepted, so the rejections come from the mismatch and not from the header being there.
    HttpServer whole([&](const HttpRequest&) {
        HttpResponse response;
        response.body = content;
        response.headers = {{"ETag", "\"" + digest + "\""}};
        return response;
    });
    ensure_model_file(models_.path(), "ggml-x.bin", whole.url("/"), [](const std::string&) {}, {});
    EXPECT_EQ(read_file(models_ / "ggml-x.bin"), content);
}

// The hosting names the file in its redirect's answer and hands over to a storage host of its own choosing.
TEST_F(ModelDownload, TheHostingsRedirectNamesTheFileItsStorageServes) {
    const std::string content = read_file(*hosting_ / "ggml-hosted-q5_0.bin");
    std::string flipped = content;
    // One inverted byte leaves the size equal to the announced one, so the digest has to catch it.
    flipped[content.size() / 2] = static_cast<char>(~flipped[content.size() / 2]);
    // The cases point at the two strings above instead of copying them, so both must live until
    // the loop ends.
    struct Case {
        const char* name;
        const std::string* stored;
        const char* reason;  // empty: the model is saved
    };
    for (const Case& c : {Case{"the file as named", &content, ""},
                          Case{"a damaged copy in storage", &flipped, "下载的文件校验失败"}}) {
        SCOPED_TRACE(c.name);
        // The storage handler sets no tag and no size, so a damaged copy can be noticed only if
        // the values from the redirect's answer are kept across the hop.
        HttpServer storage([&](const HttpRequest&) {
            HttpResponse response;
            response.body = *c.stored;
            return response;
        });
        // Another host name for the loopback storage: the redirect leaves the hosting's host.
        const std::string stored_at = "http://localhost:" + std::to_string(storage.port()) + "/blob";
        HttpServer hosting([&](const HttpRequest&) {
            HttpResponse response = HttpResponse::text(302, "");
            response.headers = {{"Location", stored_at},
                                {"X-Linked-Size", std::to_string(content.size())},
                                {"X-Linked-Etag", "\"" + sha256_hex(content) + "\""}};
            return response;
        });
        if (*c.reason == '\0') {
            ensure_model_file(models_.path(), "ggml-x.bin", hosting.url("/"), [](const std::string&) {}, {});
            EXPECT_EQ(read_file(models_ / "ggml-x.bin"), content);
        } else {
            // The helper failure() starts a server from a single handler, while this case needs
            // the hosting and the storage together, so the error is caught here.
            try {
                ensure_model_file(models_.path(), "ggml-x.bin", hosting.url("/"), [](const std::string&) {},
                                  {});
                ADD_FAILURE() << "no error";
            } catch (const ClipwellError& error) {
                EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            }
            EXPECT_TRUE(names_in(models_.path()).empty());
        }
        // One request in both cases: the redirect is followed once, and a failed check does not
        // trigger a second fetch.
        EXPECT_EQ(storage.requests().size(), 1u);
        // Clears the folder for the next case; removing a file that is not there is no error.
        fs::remove(models_ / "ggml-x.bin");
    }
}

TEST_F(ModelDownload, AnInterruptedDownloadIsResumedByRange) {
    const std::string content = read_file(*hosting_ / "ggml-hosted-q5_0.bin");
    // Atomic because the test changes it while the server may read it on another thread.
    std::atomic<bool> cut{true};
    HttpServer server([&](const HttpRequest& request) {
        HttpResponse response = ranged_response(request, content, "application/octet-stream");
        // The tag holds the digest of the whole file, also on the answer that carries only the
        // remaining bytes.
        response.headers.emplace_back("ETag", "\"" + sha256_hex(content) + "\"");
        if (cut) response.truncate_after = response.body.size() / 3;
        return response;
    });
    const auto fetch = [&] {
        return ensure_model_file(models_.path(), "ggml-x.bin", server.url("/"), [](const std::string&) {},
                                 {});
    };
    EXPECT_THROW(fetch(), ClipwellError);
    // Everything received before the cut is kept, and its length is where the next request has to
    // start.
    EXPECT_EQ(fs::file_size(models_ / "ggml-x.bin.part"), content.size() / 3);
    cut = false;
    EXPECT_EQ(fetch(), models_ / "ggml-x.bin");
    EXPECT_EQ(read_file(models_ / "ggml-x.bin"), content);
    EXPECT_EQ(names_in(models_.path()), (std::vector<std::string>{"ggml-x.bin"}));
    ASSERT_EQ(server.requests().size(), 2u);
    // Offsets count from zero, so the number of bytes held is also the position of the first
    // missing one. With 3000 bytes in all, 1000 are kept and the request says "bytes=1000-", open
    // to the end.
    EXPECT_EQ(server.requests()[1].header("range"), "bytes=" + std::to_string(content.size() / 3) + "-");
}

// A killed process leaves its partial download, and earlier versions left a temporary copy per killed run:
// the next run resumes the one and removes the other, and nothing but the model remains.
TEST_F(ModelDownload, AKilledDownloadLeavesNothingAfterTheNextRun) {
    const std::string content = read_file(*hosting_ / "ggml-hosted-q5_0.bin");
    // Slow while the first process runs, so that the kill lands in the middle of its transfer.
    std::atomic<bool> slow{true};
    HttpServer server([&](const HttpRequest& request) {
        HttpResponse response = ranged_response(request, content, "application/octet-stream");
        if (slow) {
            // 4096 bytes every 50 ms are about 80 KB per second, which leaves time to see the
            // partial file grow before the transfer ends.
            response.chunk_size = 4096;
            response.chunk_delay = std::chrono::milliseconds(50);
        }
        return response;
    });
    // The child gets only the calling thread, so the server goes on answering from the parent
    // while the child downloads.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not leave this block: it swallows every exception and ends with _exit, which
    // runs no destructors. Otherwise it would carry on with the remaining tests and delete folders
    // the parent still uses.
    if (child == 0) {
        try {
            ensure_model_file(models_.path(), "ggml-x.bin", server.url("/"), [](const std::string&) {}, {});
        } catch (...) {
        }
        ::_exit(0);
    }
    const fs::path partial = models_ / "ggml-x.bin.part";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code error;
    // For a missing file file_size returns the largest possible value and sets the error, so the
    // size test alone would end the wait at once. The error is read after the call that sets it,
    // which makes the order of the two conditions matter.
    while (std::chrono::steady_clock::now() < deadline && !(fs::file_size(partial, error) > 0 && !error)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so it no longer writes the partial file and its process id no
    // longer belongs to a zombie.
    slow = false;
    ASSERT_TRUE(fs::exists(partial));
    // What a killed run of an earlier version left, and what a running process is writing right now.
    const std::string abandoned = "ggml-small.bin.tmp-" + std::to_string(child) + "-123-0";
    // The parent of the test process stands for a running writer: its id is in use, so its
    // temporary file must survive the cleanup. Both files belong to another model than the one
    // fetched, so the cleanup has to look beyond the requested name.
    const std::string in_use = "ggml-small.bin.tmp-" + std::to_string(::getppid()) + "-123-0";
    write_file(models_ / abandoned, "lmgg half");
    write_file(models_ / in_use, "lmgg half");

    ensure_model_file(models_.path(), "ggml-x.bin", server.url("/"), [](const std::string&) {}, {});
    EXPECT_EQ(read_file(models_ / "ggml-x.bin"), content);
    EXPECT_EQ(names_in(models_.path()), (std::vector<std::string>{in_use, "ggml-x.bin"}));
}

TEST(ModelFileNames, ComputeTypeSelectsTheVariant) {
    // Both float types share the unquantised file and all int8 types the q8_0 one, while q5_0 goes
    // into the name as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"float16", "ggml-large-v3-turbo.bin"},           {"float32", "ggml-large-v3-turbo.bin"},
        {"int8", "ggml-large-v3-turbo-q8_0.bin"},         {"int8_float16", "ggml-large-v3-turbo-q8_0.bin"},
        {"int8_float32", "ggml-large-v3-turbo-q8_0.bin"}, {"q5_0", "ggml-large-v3-turbo-q5_0.bin"},
    };
    for (const auto& [compute_type, file] : cases) {
        SCOPED_TRACE(compute_type);
        EXPECT_EQ(whisper_model_file_name("large-v3-turbo", compute_type), file);
    }
    // An unknown compute type is refused instead of falling back to some variant. So is a model
    // name with path parts, because the name becomes part of a file path.
    EXPECT_THROW(whisper_model_file_name("large-v3-turbo", "int4"), ClipwellError);
    EXPECT_THROW(whisper_model_file_name("../etc", "int8"), ClipwellError);

    ScopedEnv env;
    // The variable for the folder comes before the cache folder, so it is removed first; a value
    // from the caller's environment would decide the result.
    env.unset("CLIPWELL_WHISPER_MODEL_DIR").set("XDG_CACHE_HOME", "/tmp/cache-home");
    EXPECT_EQ(whisper_model_dir(), fs::path("/tmp/cache-home/clipwell/whisper-models"));
    // Without HOME the account's own home, never a folder shared under /tmp.
    env.unset("XDG_CACHE_HOME").unset("HOME");
    // Reads the home folder from the account database, which does not depend on HOME.
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(whisper_model_dir(), fs::path(account->pw_dir) / ".cache/clipwell/whisper-models");
    env.set("CLIPWELL_WHISPER_MODEL_DIR", "/srv/models")
        .set("CLIPWELL_WHISPER_MODEL_BASE_URL", "http://mirror/x//");
    EXPECT_EQ(whisper_model_dir(), fs::path("/srv/models"));
    // Both trailing slashes are dropped, so a file name can be added with exactly one.
    EXPECT_EQ(whisper_model_base_url(), "http://mirror/x");
}

}  // namespace
}  // namespace clipwell
