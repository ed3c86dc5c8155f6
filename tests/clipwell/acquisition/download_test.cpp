/*
 * Runs the downloads end to end against generated media on a local HTTP server, and judges them by
 * the files left in the work directory, the progress reports and the requests the server received.
 * The media is made once for the suite, while each fixture test gets a work directory of its own.
 * Some servers wrap the plain file handler to cut, refuse or slow its answers, and a flag lets the
 * same server recover between two runs on one directory. One test puts a shell script in the
 * extractor's place, and FormatTests checks the format rules on JSON alone.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clipwell/acquisition/download.h"
#include "clipwell/acquisition/download_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "processes.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace clipwell {
namespace {

using namespace clipwell::testing;
using clipwell::testing::processes_mentioning;
using Clock = std::chrono::steady_clock;

// The real yt-dlp downloading generated media from a loopback server.
class DownloadTest : public ::testing::Test {
  protected:
    // Held by pointer so that the directory is created here and removed in TearDownTestSuite, not
    // during static construction and destruction. The tests share it, so they must leave its files
    // unchanged.
    static void SetUpTestSuite() {
        media_root_ = new TempDir();
        fixtures_ = make_media_fixtures(media_root_->path());
    }
    static void TearDownTestSuite() {
        delete media_root_;
        media_root_ = nullptr;
    }

    // Keeps the order and the repeats of the reports: a stage reported ten times appears ten
    // times. Tests therefore look at the end of the list where the number of reports can vary.
    static std::vector<ProgressStage> stages_of(const std::vector<ProgressStatus>& reports, MediaKind kind) {
        std::vector<ProgressStage> stages;
        for (const auto& report : reports) {
            if (report.media_kind == kind) stages.push_back(report.stage);
        }
        return stages;
    }
    // Sorted because directory_iterator promises no order. Every entry is listed, so an exact
    // comparison also shows that no partial or scratch file was left behind.
    static std::vector<std::string> files_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Matches any part of the request path, so one needle such as "stream0" counts all requests
    // whose path contains it.
    static std::size_t media_requests(const HttpServer& server, const std::string& needle) {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path.find(needle) != std::string::npos;
        return count;
    }

    static TempDir* media_root_;
    static MediaFixtures fixtures_;
    // GoogleTest builds a new fixture object for each test, so this directory is never shared
    // between tests.
    TempDir work_;
};

TempDir* DownloadTest::media_root_ = nullptr;
MediaFixtures DownloadTest::fixtures_;

TEST(FormatTests, SeparateStreamsAndIndependentAudio) {
    // The bare 3 at the end is not an object: the checks must pass over it without throwing.
    const Json separate = Json::parse(
        R"({"formats": [{"vcodec": "avc1", "acodec": "none"}, {"vcodec": "none", "acodec": "mp4a"}, 3]})");
    // The second entry has an empty vcodec and no acodec, and must count neither as video-only nor
    // as audio-only.
    const Json combined =
        Json::parse(R"({"formats": [{"vcodec": "h264", "acodec": "aac"}, {"vcodec": ""}]})");
    // The second entry has no vcodec key at all, and still counts as an audio-only format.
    const Json audio_too =
        Json::parse(R"({"formats": [{"vcodec": "h264", "acodec": "aac"}, {"acodec": "opus"}]})");
    const Json no_formats = Json::parse(R"({"id": "x"})");
    const Json not_a_list = Json::parse(R"({"formats": {"a": 1}})");
    EXPECT_TRUE(detail::_has_separate_media_streams(separate));
    EXPECT_FALSE(detail::_has_separate_media_streams(combined));
    EXPECT_FALSE(detail::_has_separate_media_streams(audio_too));  // audio-only but no video-only format
    EXPECT_FALSE(detail::_has_separate_media_streams(no_formats));
    EXPECT_FALSE(detail::_has_separate_media_streams(not_a_list));
    EXPECT_TRUE(detail::_has_independent_audio_format(separate));
    EXPECT_FALSE(detail::_has_independent_audio_format(combined));
    EXPECT_TRUE(detail::_has_independent_audio_format(audio_too));
    // Without a usable format list the two checks answer in opposite ways: separate streams are
    // denied, independent audio is assumed.
    EXPECT_TRUE(detail::_has_independent_audio_format(no_formats));
    EXPECT_TRUE(detail::_has_independent_audio_format(not_a_list));
}

TEST_F(DownloadTest, CombinedSourceWithoutAudioFormatExtractsWavAndSecondCallDoesNothing) {
    HttpServer server(static_files(media_root_->path()));
    std::vector<ProgressStatus> reports;
    const auto collect = [&](const ProgressStatus& status) { reports.push_back(status); };

    const VideoMetadata metadata =
        download_video_and_audio(server.url("/clip.mp4"), work_.path(), {.progress_callback = collect});
    EXPECT_EQ(metadata.source_id, "clip");
    EXPECT_EQ(files_in(work_.path()), (std::vector<std::string>{"audio.wav", "metadata.json", "video.mp4"}));
    // The format list offers no audio-only entry, so audio starts at extracting. A downloading
    // stage here would mean that an audio download had been tried.
    EXPECT_EQ(stages_of(reports, MediaKind::audio),
              (std::vector<ProgressStage>{ProgressStage::extracting, ProgressStage::finished}));
    const auto video_statuses = stages_of(reports, MediaKind::video);
    ASSERT_FALSE(video_statuses.empty());
    EXPECT_EQ(video_statuses.back(), ProgressStage::finished);
    EXPECT_EQ(reports.size(), video_statuses.size() + 2);  // every report is tagged

    // Finished directory: nothing downloaded, nothing reported, metadata.json written again.
    fs::remove(work_.path() / "metadata.json");
    // Both baselines are taken before the second call: the request count shows whether the server
    // was asked again, the write time whether the finished file was touched.
    const auto video_requests = media_requests(server, "/clip.mp4");
    const auto written = fs::last_write_time(work_.path() / "video.mp4");
    reports.clear();
    // The address is the media file itself, so even a query for its metadata would raise the
    // request count. Passing the metadata and the record makes such a query unnecessary.
    download_video_and_audio(
        server.url("/clip.mp4"), work_.path(),
        {.progress_callback = collect,
         .metadata = metadata,
         .raw_info = Json::parse(R"({"formats": [{"vcodec": "h264", "acodec": "aac"}]})")});
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(media_requests(server, "/clip.mp4"), video_requests);
    EXPECT_EQ(fs::last_write_time(work_.path() / "video.mp4"), written);
    EXPECT_TRUE(fs::exists(work_.path() / "metadata.json"));
}

// A cut answer (Content-Length short of the file, as a failing CDN sends it) leaves an MP4 whose index sits
// at the front and still opens: it must not be kept as the video, and the next run must download it again.
TEST_F(DownloadTest, ShortAnswerIsRefusedAndTheNextRunDownloadsAgain) {
    // Atomic because the server's handler reads it on another thread while this one is busy in the
    // download call.
    std::atomic<bool> cut{true};
    const std::string whole = read_file(fixtures_.mp4);
    const HttpHandler files = static_files(media_root_->path());
    HttpServer server([&](const HttpRequest& request) {
        if (!cut || request.path != "/clip.mp4") return files(request);
        // The first half is served as if it were the whole file, so the transfer itself ends
        // normally and only a check of the result can reveal the loss.
        return ranged_response(request, whole.substr(0, whole.size() / 2), "video/mp4");
    });
    try {
        download_video_and_audio(server.url("/clip.mp4"), work_.path());
        ADD_FAILURE() << "a cut video was accepted";
    } catch (const ClipwellError& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("下载的文件 video.mp4 不完整（")) << message;
        EXPECT_NE(message.find("已删除，重新运行即可重新下载。"), std::string::npos) << message;
    }
    // The refused video is gone, under its final name and as a partial file, while the metadata
    // stays.
    EXPECT_EQ(files_in(work_.path()), (std::vector<std::string>{"metadata.json"}));

    cut = false;
    download_video_and_audio(server.url("/clip.mp4"), work_.path());
    EXPECT_EQ(files_in(work_.path()), (std::vector<std::string>{"audio.wav", "metadata.json", "video.mp4"}));
    // Equal size shows that the second run fetched the whole file.
    EXPECT_EQ(fs::file_size(work_.path() / "video.mp4"), whole.size());

    // Far shorter than the info record says: downloaded again, and refused again when still short.
    const Json longer =
        Json::parse(R"({"duration": 10.0, "formats": [{"vcodec": "h264", "acodec": "aac"}]})");
    // The file on disk is complete and runs 3.0 seconds, but the record says 10.0. The server can
    // only deliver the same 3.0 seconds again, so the call must end in an error.
    try {
        download_video_and_audio(server.url("/clip.mp4"), work_.path(), {.raw_info = longer});
        ADD_FAILURE() << "a video 7 s short was accepted";
    } catch (const ClipwellError& error) {
        EXPECT_NE(std::string(error.what()).find("时长只有 3.0 秒，视频信息中为 10.0 秒"), std::string::npos)
            << error.what();
    }
    // The good file of the previous call is removed too, since it was measured against the new
    // record.
    EXPECT_FALSE(fs::exists(work_.path() / "video.mp4"));
    // Here the gap is 4.9 - 3.0 = 1.9 seconds, which is tolerated, unlike the 7.0 seconds above.
    EXPECT_NO_THROW(download_video_and_audio(
        server.url("/clip.mp4"), work_.path(),
        {.raw_info = Json::parse(R"({"duration": 4.9, "formats": [{"vcodec": "h264"}]})")}));
}

// Folder names keep "%" and brackets from video titles; the extractor must take them literally.
TEST_F(DownloadTest, TemplateSyntaxInTheFolderNameIsTakenLiterally) {
    HttpServer server(static_files(media_root_->path()));
    // Read as an output template, the first name would have the video id filled in, and the second
    // would put ".." in place of the id.
    for (const std::string name : {"讲座 100%(id)s", "%(id&..)s"}) {
        SCOPED_TRACE(name);
        const fs::path work_dir = work_.path() / "out" / path_from_utf8(name);
        download_video_and_audio(server.url("/clip.mp4"), work_dir);
        EXPECT_EQ(files_in(work_dir), (std::vector<std::string>{"audio.wav", "metadata.json", "video.mp4"}));
        // One entry means that no second folder with an expanded name was created beside the
        // literal one.
        EXPECT_EQ(files_in(work_.path() / "out").size(), 1u);
        // Cleared so that the count for the next name starts from nothing.
        fs::remove_all(work_.path() / "out");
    }
}

TEST_F(DownloadTest, FailedAudioDownloadOnCombinedSourceStillEndsWithWav) {
    HttpServer server(static_files(media_root_->path()));
    // The record claims an audio-only format that the address cannot deliver.
    const Json info = Json::parse(R"({"id": "clip", "title": "clip", "formats": [)"
                                  R"({"format_id": "0", "vcodec": "h264", "acodec": "aac"},)"
                                  R"({"format_id": "a", "vcodec": "none", "acodec": "mp4a"}]})");
    std::vector<ProgressStatus> reports;
    // The audio download for format "a" must fail without ending the call: the audio is then taken
    // from the combined video.
    download_video_and_audio(
        server.url("/clip.mp4"), work_.path(),
        {.progress_callback = [&](const ProgressStatus& status) { reports.push_back(status); },
         .raw_info = info});
    EXPECT_EQ(find_audio_media(work_.path()), work_.path() / "audio.wav");
    const auto audio = stages_of(reports, MediaKind::audio);
    ASSERT_GE(audio.size(), 2u);
    // Only the last two stages are fixed. What the failed attempt reported before them is left
    // open.
    EXPECT_EQ(std::vector<ProgressStage>(audio.end() - 2, audio.end()),
              (std::vector<ProgressStage>{ProgressStage::extracting, ProgressStage::finished}));
}

TEST_F(DownloadTest, SeparateStreamsAreDownloadedAndMuxedInReportOrder) {
    HttpServer server(static_files(media_root_->path()));
    std::vector<ProgressStatus> reports;
    download_video_and_audio(
        server.url("/dash/manifest.mpd"), work_.path(),
        {.progress_callback = [&](const ProgressStatus& status) { reports.push_back(status); }});

    EXPECT_EQ(files_in(work_.path()), (std::vector<std::string>{"audio.m4a", "metadata.json", "video.mp4"}));
    // The manifest is read once for the record; both downloads are handed that record.
    EXPECT_EQ(media_requests(server, "manifest.mpd"), 1u);
    // The file list alone cannot show that the streams were joined, so the streams inside the
    // video are examined.
    const auto types = _media_stream_types(work_.path() / "video.mp4");
    EXPECT_TRUE(types.count("video") && types.count("audio"));

    // Video-only stream reports, then the audio download's, then the mux: "muxing", "finished" as video.
    std::vector<std::pair<MediaKind, ProgressStage>> sequence;
    // Runs of equal reports shrink to one entry: downloading, downloading, finished becomes
    // downloading, finished. The order can then be checked whatever the number of progress
    // reports.
    for (const auto& report : reports) {
        const std::pair entry{report.media_kind, report.stage};
        if (sequence.empty() || sequence.back() != entry) sequence.push_back(entry);
    }
    // At least one video entry, one audio entry and the two of the mux. This also keeps the step
    // back from the end within the list.
    ASSERT_GE(sequence.size(), 4u);
    EXPECT_EQ(sequence.front().first, MediaKind::video);
    EXPECT_EQ(std::vector(sequence.end() - 2, sequence.end()),
              (std::vector<std::pair<MediaKind, ProgressStage>>{
                  {MediaKind::video, ProgressStage::muxing}, {MediaKind::video, ProgressStage::finished}}));
    const auto first_audio = std::find_if(sequence.begin(), sequence.end(),
                                          [](const auto& s) { return s.first == MediaKind::audio; });
    ASSERT_NE(first_audio, sequence.end());
    // No video entry may appear between the first audio entry and the mux, so the reports of the
    // two downloads do not interleave.
    EXPECT_TRUE(std::all_of(first_audio, sequence.end() - 2,
                            [](const auto& s) { return s.first == MediaKind::audio; }));
}

TEST_F(DownloadTest, FailedAudioOnSeparateStreamsKeepsVideoStreamForNextCall) {
    std::atomic<bool> audio_broken{true};
    const HttpHandler files = static_files(media_root_->path());
    HttpServer server([&](const HttpRequest& request) {
        // The audio representation of the generated manifest is stream 1.
        if (audio_broken && request.path.find("stream1") != std::string::npos)
            return HttpResponse::text(404, "gone");
        return files(request);
    });
    const std::string url = server.url("/dash/manifest.mpd");
    try {
        download_video_and_audio(url, work_.path());
        FAIL() << "expected the audio failure";
    } catch (const ClipwellError& error) {
        const std::string message = error.what();
        // The message opens with the step that failed and must still carry the status the server
        // sent.
        EXPECT_TRUE(message.starts_with("下载独立音频流失败：")) << message;
        EXPECT_NE(message.find("404"), std::string::npos) << message;
    }
    // The video fetched before the failure stays on disk as a single stream without audio, ready
    // for the next call to mux.
    const auto video_sources = _video_source_files(work_.path());
    ASSERT_EQ(video_sources.size(), 1u);
    EXPECT_TRUE(is_video_only_stream(_media_stream_types(video_sources.front())));

    audio_broken = false;
    // The video is stream 0. Its count is taken after the failed run, so any new video request in
    // the second run would show.
    const auto video_requests = media_requests(server, "stream0");
    download_video_and_audio(url, work_.path());
    EXPECT_EQ(media_requests(server, "stream0"), video_requests);  // the kept stream was reused
    EXPECT_EQ(files_in(work_.path()), (std::vector<std::string>{"audio.m4a", "metadata.json", "video.mp4"}));
}

TEST_F(DownloadTest, CancellingDuringVideoDownloadRaisesCancelledPromptly) {
    // The answer is slowed so that a downloading report can arrive while the transfer is still
    // going on.
    HttpServer server(throttled(static_files(media_root_->path()), 4096, std::chrono::milliseconds(50)));
    std::atomic<bool> cancel{false};
    Clock::time_point cancelled_at;
    const auto on_progress = [&](const ProgressStatus& status) {
        // Only the first downloading report sets the time. Later ones must not move it, or the
        // measured delay would come out too short.
        if (status.stage == ProgressStage::downloading && !cancel) {
            cancelled_at = Clock::now();
            cancel = true;
        }
    };
    try {
        download_video_and_audio(
            server.url("/clip.mp4"), work_.path(),
            {.progress_callback = on_progress, .cancel_check = [&] { return cancel.load(); }});
        FAIL() << "expected DownloadCancelled";
    } catch (const DownloadCancelled& error) {
        EXPECT_STREQ(error.what(), "用户取消了下载。");
        EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(1));
    }
    // Throwing is not enough: no extractor process working on this address may remain once the
    // call has ended.
    EXPECT_TRUE(processes_mentioning(server.url("/clip.mp4")).empty());
    EXPECT_FALSE(fs::exists(work_.path() / "video.mp4"));
}

TEST_F(DownloadTest, KilledProcessLeavesAResumableDownloadAndNothingElse) {
    // The info record handed to the extractor lives in a temporary directory that no destructor removes when
    // the process is killed: a private temporary root shows what stays behind.
    TempDir temporary_root;
    ScopedEnv env;
    // Set before the fork, so the child inherits it and creates its scratch directory in the
    // watched root.
    env.set("TMPDIR", temporary_root.path().string());
    const auto scratch_directories = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary_root.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("clipwell-info-")) names.push_back(name);
        }
        return names;
    };
    // About four seconds for the whole file, so the kill lands in the middle of it.
    HttpServer server(throttled(static_files(media_root_->path()), 512, std::chrono::milliseconds(100)));
    const std::string url = server.url("/clip.mp4");
    // The download runs in a process of its own, so that it can be killed without ending the test.
    // The server stays in the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never leave this block. It swallows every exception and ends with _exit,
    // because returning would run its copies of the destructors and delete directories that the
    // parent still uses.
    if (child == 0) {
        try {
            download_video_and_audio(url, work_.path());
        } catch (...) {
        }
        ::_exit(0);
    }
    // Kill the downloading process once part of the video is on disk.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const fs::path partial = work_.path() / "video.mp4.part";
    while (Clock::now() < deadline) {
        std::error_code error;
        // On failure file_size returns the largest possible value, which is above zero, so a file
        // that does not exist yet is ruled out only by the error check.
        if (fs::file_size(partial, error) > 0 && !error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Also catches the case where the loop ran into its deadline without any data arriving.
    ASSERT_TRUE(fs::exists(partial));
    // The extractor must not outlive the program that started it: a survivor would go on writing the partial
    // file while the next run resumes it.
    const auto gone_by = Clock::now() + std::chrono::seconds(1);
    // The extractor may need a moment to end after its parent has died, so it gets up to one
    // second.
    while (!processes_mentioning(url).empty() && Clock::now() < gone_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(processes_mentioning(url).empty());
    // SIGKILL runs no destructor, so exactly one scratch directory remains, and its name carries
    // the id of the killed process.
    const std::vector<std::string> left = scratch_directories();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.front().starts_with("clipwell-info-" + std::to_string(child) + "-")) << left.front();

    // This run has two tasks: to continue the partial file, and to clear away the scratch
    // directory of the dead process along with its own.
    download_video_and_audio(url, work_.path());
    EXPECT_TRUE(scratch_directories().empty());
    EXPECT_EQ(files_in(work_.path()), (std::vector<std::string>{"audio.wav", "metadata.json", "video.mp4"}));
    EXPECT_TRUE(is_complete_video(_media_stream_types(work_.path() / "video.mp4")));
    // The same size as the source means that the old and the new part were joined without a gap or
    // an overlap.
    EXPECT_EQ(fs::file_size(work_.path() / "video.mp4"), fs::file_size(fixtures_.mp4));
    bool resumed = false;
    for (const auto& request : server.requests()) {
        const std::string range = request.header("range");
        // Only a start after zero counts as resuming: "bytes=4096-" does, while "bytes=0-" asks
        // for the file from its beginning.
        resumed = resumed || (range.starts_with("bytes=") && range != "bytes=0-");
    }
    EXPECT_TRUE(resumed) << "the second run should continue the partial file";
}

// A scripted extractor: the info record offers a manual "en" subtitle and an automatic "zh-Hans" caption, the
// subtitle fetch fails, and the video download copies a real MP4 into place.
TEST_F(DownloadTest, DownloadSourceAsksForTheChosenSubtitleAndIgnoresItsFailure) {
    const fs::path script = work_.path() / "fake-yt-dlp";
    const fs::path log = work_.path() / "calls.log";
    const fs::path work_dir = work_.path() / "task";
    // Each call is logged as one line and then matched in order: --skip-download is the subtitle
    // fetch, --no-simulate the video download, anything else the query for the record. For the
    // video, sed takes the word after --output and turns %(ext)s into mp4. That word ends at the
    // first space, so the work path must not contain one.
    write_text_file(
        script,
        "#!/bin/sh\n"
        "echo \"$*\" >> '" +
            log.string() +
            "'\n"
            "case \"$*\" in\n"
            "  *--skip-download*) echo 'ERROR: subtitles unavailable' >&2; exit 1;;\n"
            "  *--no-simulate*)\n"
            "    out=$(echo \"$*\" | sed 's/.*--output \\([^ ]*\\).*/\\1/' | sed 's/%(ext)s/mp4/')\n"
            "    cp '" +
            fixtures_.mp4.string() +
            "' \"$out\"; echo '{}';;\n"
            "  *) echo '{\"id\": \"v1\", \"title\": \"字幕视频\", \"webpage_url\": "
            "\"http://127.0.0.1:9/v1\", "
            "\"formats\": [{\"vcodec\": \"h264\", \"acodec\": \"aac\"}], "
            "\"subtitles\": {\"en\": []}, \"automatic_captions\": {\"zh-Hans\": []}}';;\n"
            "esac\n");
    fs::permissions(script, fs::perms::owner_all);
    ScopedEnv env;
    // Makes the download code start this script instead of the real extractor.
    env.set("CLIPWELL_YTDLP", script.string());

    const VideoMetadata metadata = download_source("http://127.0.0.1:9/v1", work_dir);
    EXPECT_EQ(metadata.title, "字幕视频");
    // No subtitle file is listed and nothing was thrown, although the subtitle call exited with 1.
    // The WAV comes from the copied MP4, whose record lists only a combined format.
    EXPECT_EQ(files_in(work_dir), (std::vector<std::string>{"audio.wav", "metadata.json", "video.mp4"}));

    const std::string calls = read_text_file(log);
    // Cuts out the second line of the log, as the subtitle is fetched after the record. For
    // "a\nb\nc\n" the line feeds are at 1 and 3, so the text starts at 2 and is 3 - 1 - 1 = 1
    // long: "b".
    const auto subtitle_call =
        calls.substr(calls.find('\n') + 1, calls.find('\n', calls.find('\n') + 1) - calls.find('\n') - 1);
    // The manual "en" subtitle is preferred to the automatic "zh-Hans" caption, so automatic ones
    // are switched off. The space after "en" makes sure that no further language follows it in the
    // list.
    for (const std::string& expected :
         {"--output " + (work_dir / "subtitle.%(ext)s").string(), std::string("--skip-download"),
          std::string("--write-subs"), std::string("--no-write-auto-subs"), std::string("--sub-langs en "),
          std::string("--sub-format vtt/best")}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(subtitle_call.find(expected), std::string::npos) << expected << " in " << subtitle_call;
    }
    // A video format choice has no place in a subtitle call. "--sub-format" does not match here,
    // as it has only one dash before "format".
    EXPECT_EQ(subtitle_call.find("--format"), std::string::npos);
}

}  // namespace
}  // namespace clipwell
