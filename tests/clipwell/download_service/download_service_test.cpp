/*
 * Runs execute_download against scripted core operations, so the order of reports, the arguments
 * handed on and the classification of errors can be checked without a network or real media. A
 * Recorder turns the service's callbacks into one ordered list of strings, while a ScriptedCore
 * answers the core calls and keeps their arguments; a test usually compares both after the run.
 * Both hand out lambdas that point back at themselves, so they must outlive the run and any stored
 * callback that is called later. Directories are real ones under a temporary root. The last two
 * tables call the percent and label helpers directly.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "clipwell/download_service/download_service.h"
#include "clipwell/download_service/download_service_internal.h"
#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/paths.h"
#include "test_support.h"

namespace clipwell::download_service {
namespace {

using ::clipwell::download_service::detail::_download_label;
using ::clipwell::download_service::detail::_percent;

namespace fs = std::filesystem;
using clipwell::ProgressStatus;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

// Every report the service makes, in order, as one readable line each.
struct Recorder {
    // Log, current and overall reports share one list, so comparing it also proves how the three
    // kinds interleave. The first word of a line tells them apart.
    std::vector<std::string> events;
    // Read anew on each cancel check. A test can flip it after a run to show that a stored check
    // still follows the person's wish and is not a value frozen at the start.
    bool cancel = false;

    // The lambdas capture this, so the Recorder must stay alive and in place for as long as the
    // returned callbacks may be called.
    DownloadCallbacks callbacks() {
        return DownloadCallbacks{
            .log = [this](const std::string& line) { events.push_back("log " + line); },
            .current_progress =
                [this](int percent, const std::string& label) {
                    events.push_back("current " + std::to_string(percent) + " " + label);
                },
            .overall_progress =
                [this](int percent, const std::string& label) {
                    events.push_back("overall " + std::to_string(percent) + " " + label);
                },
            .cancel_check = [this] { return cancel; },
        };
    }
};

// The status of an extractor's progress line `fields`, tagged with the "media_kind" the download adds.
ProgressStatus status(const nlohmann::ordered_json& fields) {
    // value() makes a test fail loudly if its fields do not parse into a status, instead of
    // letting an empty one pass through.
    ProgressStatus parsed = clipwell::progress_status_from_json(fields).value();
    const std::string kind = fields.value("media_kind", "");
    // A missing or unfamiliar word becomes unknown. The label table below shows that such a status
    // is worded as video.
    parsed.media_kind = kind == "audio"   ? clipwell::MediaKind::audio
                        : kind == "video" ? clipwell::MediaKind::video
                                          : clipwell::MediaKind::unknown;
    return parsed;
}

// The arguments of each call the service made, as the scripted core saw them.
struct ExtractCall {
    std::string url;
    clipwell::SourceAccess access;
};
struct DownloadCall {
    std::string url;
    fs::path work_dir;
    clipwell::MediaDownloadOptions options;
};
struct TranscribeCall {
    fs::path work_dir;
    clipwell::Config config;
    clipwell::TranscribeOptions options;
};
struct CollectionCall {
    clipwell::collection::CollectionOptions options;
    clipwell::collection::CollectionCallbacks callbacks;
};

// A scripted core: one video titled "测试视频" whose download reports a few statuses and whose transcription
// reports its own lines. Each call is remembered for the assertions.
struct ScriptedCore {
    // The records are copies of the arguments, so they can be inspected once execute_download has
    // returned.
    std::vector<ExtractCall> extract_calls;
    clipwell::CancellationCheck extract_cancel;  // what the page read was given to stop at
    std::vector<DownloadCall> download_calls;
    std::vector<TranscribeCall> transcribe_calls;
    std::vector<CollectionCall> collection_calls;
    // Three reports that exercise different rules: 50 of 200 bytes gives 25 percent, finished
    // gives 100 without any byte count, and muxing goes back to 0.
    std::vector<ProgressStatus> download_statuses = {
        status({{"status", "downloading"}, {"downloaded_bytes", 50}, {"total_bytes", 200}}),
        status({{"status", "finished"}, {"media_kind", "audio"}}),
        status({{"status", "muxing"}}),
    };
    // Empty by default. A test sets it to throw, which makes the page read fail after its call has
    // been recorded.
    std::function<void()> fail_in_extract;
    fs::path resolved_root;

    // The operations capture this, so the core must outlive them. Fields changed after this call
    // still take effect, because the lambdas read them when they run.
    CoreOperations operations() {
        CoreOperations ops;
        ops.extract_video_metadata = [this](const std::string& url, const clipwell::SourceAccess& access,
                                            const clipwell::CancellationCheck& cancel) {
            extract_calls.push_back({url, access});
            // Keeps a copy of the check so that a test can ask it again after the read is over.
            extract_cancel = cancel;
            if (fail_in_extract) fail_in_extract();
            // The fields are filled by position. The raw record is a separate object, whose id
            // "42" lets a test recognise it when it arrives at the download step.
            return std::make_pair(clipwell::VideoMetadata{"测试视频", "42", "测试视频", "", "", ""},
                                  clipwell::Json{{"id", "42"}, {"formats", nlohmann::ordered_json::array()}});
        };
        ops.resolve_output_work_dir = [this](const fs::path& root, const clipwell::VideoMetadata& metadata) {
            resolved_root = root;
            // Here metadata.id holds 测试视频 and not the raw record's 42, which is why the tests
            // expect the folder root / 测试视频.
            return root / metadata.id;
        };
        ops.download_video_and_audio = [this](const std::string& url, const fs::path& work_dir,
                                              const clipwell::MediaDownloadOptions& options) {
            download_calls.push_back({url, work_dir, options});
            // The callback is called without a check, so the service has to supply one. Each
            // status passes through the service's own percent and label code before it reaches the
            // Recorder.
            for (const auto& each : download_statuses) options.progress_callback(each);
            // Returns the metadata that came in with the options, so the download step depends on
            // the service passing on what the page read produced.
            return *options.metadata;
        };
        ops.transcribe_source = [this](const fs::path& work_dir, const clipwell::Config& config,
                                       const clipwell::TranscribeOptions& options) {
            transcribe_calls.push_back({work_dir, config, options});
            // One engine line and three percentages stand for a whole transcription. The path is
            // returned without writing a file, so the service's "saved" line follows from the
            // return value.
            options.log_callback("[transcribe] 引擎日志");
            options.progress_callback(0);
            options.progress_callback(50);
            options.progress_callback(100);
            return work_dir / "transcript.txt";
        };
        ops.execute_collection_download = [this](const clipwell::collection::CollectionOptions& options,
                                                 const clipwell::collection::CollectionCallbacks& callbacks) {
            collection_calls.push_back({options, callbacks});
            // The service must build the display title "第 3 集 第三讲" from these two fields, for
            // progress and transcription lines alike.
            const clipwell::collection::EpisodeEntry entry{.episode = 3, .title = "第三讲"};
            callbacks.log_callback("[collection] 合集日志");
            callbacks.video_progress_callback(
                entry,
                status({{"downloaded_bytes", 400}, {"total_bytes_estimate", 1000}, {"media_kind", "audio"}}));
            // These pairs pin the rounding: 1 of 8 is 12.5 and becomes 12, 3 of 8 is 37.5 and
            // becomes 38, so a half goes to the even neighbour. The pair 0 of 0 avoids a division
            // and counts as 100.
            callbacks.overall_progress_callback(1, 8);
            callbacks.overall_progress_callback(3, 8);
            callbacks.overall_progress_callback(0, 0);
            // The callback is present only if the request asked for transcription, so its absence
            // is how the collection code learns to skip that step.
            if (callbacks.transcribe_callback) {
                const auto [transcript, subtitle] =
                    callbacks.transcribe_callback(options.output_dir / "ep3", entry);
                // The scripted transcribe_source returns only the transcript path. The subtitle
                // path in the pair therefore has to come from the service, next to the transcript.
                EXPECT_EQ(subtitle, options.output_dir / "ep3" / "transcript.srt");
            }
            clipwell::collection::CollectionDownloadResult result;
            result.output_dir = options.output_dir / "合集";
            // Three different counts, so that mixing up two of them on the way to the
            // DownloadResult would show.
            result.completed = 5;
            result.failed = 1;
            result.skipped = 2;
            return result;
        };
        return ops;
    }
};

TEST(DownloadModeText, EachModeHasItsStoredWordAndNoOtherWordIsAMode) {
    // Each pair is checked in both directions, since a word that is stored must read back as the
    // same mode.
    for (const auto& [mode, text] :
         {std::pair{DownloadMode::single, "single"}, std::pair{DownloadMode::collection, "collection"},
          std::pair{DownloadMode::local, "local"}}) {
        SCOPED_TRACE(text);
        EXPECT_STREQ(download_mode_text(mode), text);
        EXPECT_EQ(download_mode_from_text(text), mode);
    }
    // Matching is exact: a capital letter, a leading blank or an empty word gives no mode at all,
    // and nothing falls back to a default.
    for (const char* other : {"", "image", "batch", "Single", " single"}) {
        EXPECT_EQ(download_mode_from_text(other), std::nullopt) << other;
    }
}

// A mode from outside the enumeration, as only a cast can make one.
const DownloadMode OUT_OF_RANGE_MODE = static_cast<DownloadMode>(7);

// Several requests are wrong in more than one way, and the message that wins proves the order of
// the checks: blank source first, then unknown mode, then start, then limit.
TEST(ExecuteDownload, InvalidRequestsAreRefusedInOrderAndCreateNothing) {
    TempDir temp;
    const fs::path output = temp / "out";
    struct Case {
        DownloadRequest request;
        std::string message;
    };
    // The first source contains U+3000, the full-width space, which must count as blank like the
    // ASCII ones. A start of 0 is refused in single mode too, although its wording speaks of a
    // collection.
    const std::vector<Case> cases = {
        {{.mode = DownloadMode::single, .source = " \n\t\u3000 ", .output_dir = output},
         "请输入视频地址或分享文案。"},
        {{.mode = OUT_OF_RANGE_MODE, .source = " ", .output_dir = output}, "请输入视频地址或分享文案。"},
        {{.mode = OUT_OF_RANGE_MODE, .source = "https://b23.tv/x", .output_dir = output, .start = 0},
         "未知下载模式：7"},
        {{.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = output, .start = 0},
         "合集起始集数必须大于 0。"},
        {{.mode = DownloadMode::collection,
          .source = "https://b23.tv/x",
          .output_dir = output,
          .start = 0,
          .limit = 0},
         "合集起始集数必须大于 0。"},
        {{.mode = DownloadMode::collection, .source = "https://b23.tv/x", .output_dir = output, .limit = 0},
         "合集下载数量必须大于 0。"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(each.request.mode) << " [" << each.request.source << "]");
        Recorder recorder;
        ScriptedCore core;
        try {
            execute_download(each.request, recorder.callbacks(), core.operations());
            ADD_FAILURE() << "accepted: " << each.message;
        } catch (const clipwell::ClipwellError& error) {
            EXPECT_EQ(error.what(), each.message);
            // The handler would also accept a derived type. Comparing typeid requires the plain
            // ClipwellError, so a refusal cannot pass as a cancellation or a cookie diagnosis.
            EXPECT_EQ(typeid(error), typeid(clipwell::ClipwellError));
        }
        // Not even the opening "等待下载" report may appear, so validation has to come before the
        // first callback.
        EXPECT_TRUE(recorder.events.empty()) << each.message;
        EXPECT_TRUE(core.extract_calls.empty() && core.collection_calls.empty());
    }
    // Checked once after all cases, because they share one output path and none of them may have
    // created it.
    EXPECT_FALSE(fs::exists(output));
}

TEST(ExecuteDownload, SingleRoadReportsInOrderAndPassesTheRecordsOn) {
    TempDir temp;
    Recorder recorder;
    ScriptedCore core;
    // The source is shared text with a link inside and blanks around it, and the output directory
    // is two levels deep with neither level existing yet.
    const DownloadRequest request{.mode = DownloadMode::single,
                                  .source = "  看看这个 https://v.douyin.com/abc/ \n",
                                  .output_dir = temp / "out" / "nested",
                                  .cookies_from_browser = "firefox:work",
                                  .transcribe = true};

    const DownloadResult result = execute_download(request, recorder.callbacks(), core.operations());

    // The temporary path may itself lead through a link, so the expected paths are resolved in the
    // same way as the service's root before they are compared.
    const fs::path root = fs::weakly_canonical(temp / "out" / "nested");
    const fs::path work = root / "测试视频";
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(result.output_dir, work);
    EXPECT_EQ(result.completed, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.skipped, 0);
    // The full sequence is compared, so an extra, missing or moved report fails. The current bar
    // restarts with each stage: 25 and 100 while downloading, 0 for merging, then 0 to 100 for
    // transcription. The sizes read 0.0/0.0 MB because 50 and 200 bytes round to nothing at one
    // decimal.
    const std::vector<std::string> expected = {
        "current 0 等待下载",
        "overall 0 尚未开始",
        "log [download] 读取视频信息",
        "log [download] 测试视频",
        "overall 0 处理 0/1",
        "current 25 测试视频：视频 25% · 0.0/0.0 MB",
        "current 100 测试视频：音频下载完成，正在校验",
        "current 0 测试视频：正在合并音视频",
        "log [transcribe] 提取文字：测试视频",
        "log [transcribe] 引擎日志",
        "current 0 测试视频：文字提取 0%",
        "current 50 测试视频：文字提取 50%",
        "current 100 测试视频：文字提取 100%",
        "log [transcribe] 文字稿已保存：" + clipwell::path_to_utf8(work / "transcript.txt"),
        "current 100 测试视频：已完成",
        "overall 100 处理 1/1",
        "log 输出目录：" + clipwell::path_to_utf8(work),
    };
    EXPECT_EQ(recorder.events, expected);

    ASSERT_EQ(core.extract_calls.size(), 1u);
    // Only the outer blanks are removed. The words before the link reach the core untouched, so
    // finding the address in them is not this layer's work.
    EXPECT_EQ(core.extract_calls[0].url, "看看这个 https://v.douyin.com/abc/");
    EXPECT_EQ(core.extract_calls[0].access.cookies_from_browser, "firefox:work");
    EXPECT_FALSE(core.extract_calls[0].access.proxy);
    EXPECT_EQ(core.resolved_root, root);
    ASSERT_EQ(core.download_calls.size(), 1u);
    const DownloadCall& download = core.download_calls[0];
    EXPECT_EQ(download.work_dir, work);
    EXPECT_FALSE(download.options.access.proxy);
    EXPECT_FALSE(download.options.access.cookie_file);
    EXPECT_EQ(download.options.access.cookies_from_browser, "firefox:work");
    // Both records of the page read must be handed on to the download. The assertion is fatal
    // because the next lines dereference them.
    ASSERT_TRUE(download.options.metadata && download.options.raw_info);
    EXPECT_EQ(download.options.metadata->title, "测试视频");
    EXPECT_EQ((*download.options.raw_info)["id"], "42");
    // The run is over, yet the stored check must now answer true, which proves that it still asks
    // the caller. The transcription's check is tested in the same way below.
    recorder.cancel = true;
    EXPECT_TRUE(download.options.cancel_check());
    ASSERT_EQ(core.transcribe_calls.size(), 1u);
    const TranscribeCall& transcribe = core.transcribe_calls[0];
    EXPECT_EQ(transcribe.work_dir, work);
    // The model, device and number type are pinned for this service, while the category shows that
    // an unrelated setting keeps the value of a default Config.
    EXPECT_EQ(transcribe.config.whisper_model, "large-v3-turbo");
    EXPECT_EQ(transcribe.config.whisper_device, "cpu");
    EXPECT_EQ(transcribe.config.whisper_compute_type, "int8");
    EXPECT_EQ(transcribe.config.default_category, clipwell::Config{}.default_category);
    // With no language and no media path given, both choices are left to the transcription step.
    EXPECT_FALSE(transcribe.options.language || transcribe.options.media_path);
    EXPECT_TRUE(transcribe.options.cancel_check());
}

TEST(ExecuteDownload, WithoutTranscriptionNoTranscriptIsMade) {
    TempDir temp;
    Recorder recorder;
    ScriptedCore core;
    execute_download({.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = temp / "out"},
                     recorder.callbacks(), core.operations());
    EXPECT_TRUE(core.transcribe_calls.empty());
    // Counting from the end, the last three events are the finished video, the overall progress
    // and the output directory. With no transcription, the completed line still has to come.
    EXPECT_EQ(recorder.events.at(recorder.events.size() - 3), "current 100 测试视频：已完成");
}

// A rerun of a finished video keeps a transcript that is newer than its media; newer media is transcribed
// again.
TEST(ExecuteDownload, ARerunReusesATranscriptNewerThanItsMedia) {
    struct Case {
        const char* name;
        int audio_age_hours;       // how long ago the audio was written
        int transcript_age_hours;  // the same for transcript.txt and .srt
        bool with_srt;
        bool reused;
    };
    // A larger age means an older file. Audio from 2 hours ago with a transcript from 1 hour ago
    // is reused; the reverse is transcribed again. In the last case the transcript is newer, but
    // without its .srt the pair is incomplete and is made anew.
    const Case cases[] = {
        {"transcript newer", 2, 1, true, true},
        {"media newer", 1, 2, true, false},
        {"subtitle missing", 2, 1, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TempDir temp;
        // The files must lie in the very folder the service will work out later. weakly_canonical
        // can resolve the root although "out" does not exist yet.
        const fs::path work = fs::weakly_canonical(temp / "out") / "测试视频";
        fs::create_directories(work);
        // Taken once for all the files, so their ages differ by whole hours however long the
        // writing takes.
        const auto now = fs::file_time_type::clock::now();
        const auto put = [&](const char* name, int hours) {
            // The stream is a temporary and closes at the end of this statement. That has to
            // happen before the time is set, or the late write could replace it with the current
            // time.
            std::ofstream(work / name) << "x";
            fs::last_write_time(work / name, now - std::chrono::hours(hours));
        };
        put("audio.m4a", each.audio_age_hours);
        put("transcript.txt", each.transcript_age_hours);
        if (each.with_srt) put("transcript.srt", each.transcript_age_hours);
        Recorder recorder;
        ScriptedCore core;
        execute_download({.mode = DownloadMode::single,
                          .source = "https://b23.tv/x",
                          .output_dir = temp / "out",
                          .transcribe = true},
                         recorder.callbacks(), core.operations());
        // Reuse means the core is not asked at all; otherwise it is asked exactly once.
        EXPECT_EQ(core.transcribe_calls.size(), each.reused ? 0u : 1u);
        const std::string reuse_line = "log [transcribe] 复用已有文字稿：" +
                                       clipwell::path_to_utf8(work / "transcript.txt") +
                                       "（如需重新生成，删除它后再次开始）";
        // The reuse line must appear only when reuse happens, since it tells the user which file
        // to delete to get a new transcript.
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), reuse_line),
                  each.reused ? 1 : 0);
    }
}

TEST(ExecuteDownload, OutputRootExpandsHomeAndResolvesLinks) {
    TempDir temp;
    fs::create_directories(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "link");
    ScopedEnv env;
    // HOME leads through a link, so the expansion of "~" alone is not enough: the result must be
    // resolved afterwards to reach the real directory.
    env.set("HOME", clipwell::path_to_utf8(temp / "link"));
    Recorder recorder;
    ScriptedCore core;

    const DownloadResult result = execute_download(
        {.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = "~/视频/下载"},
        recorder.callbacks(), core.operations());

    // canonical needs an existing path, so only the link's target is resolved here and the two
    // folders the service creates are appended.
    const fs::path expected_root = fs::canonical(temp / "real") / "视频" / "下载";
    EXPECT_TRUE(fs::is_directory(expected_root));
    EXPECT_EQ(core.resolved_root, expected_root);
    EXPECT_TRUE(result.output_dir.is_absolute());
    EXPECT_EQ(result.output_dir, expected_root / "测试视频");
}

TEST(ExecuteDownload, AnOutputRootThatCannotBeUsedIsAClearChineseError) {
    TempDir temp;
    { std::ofstream(temp / "occupied") << "x"; }
    fs::create_directories(temp / "locked");
    // The directory can be read and entered but not written to, so creating anything inside it
    // fails for an ordinary user.
    fs::permissions(temp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Permission bits do not stop a privileged user. The probe finds that out by trying, and the
    // two locked cases are added only if it fails.
    const bool privileged =
        static_cast<bool>(std::ofstream(temp / "locked" / "probe"));  // root writes anyway
    struct Case {
        fs::path root;
        std::string reason;
    };
    // The obstacle is tried both as the target itself and as a parent of the target. /proc is
    // provided by the kernel and takes no new directories, so that case also holds for a
    // privileged user.
    std::vector<Case> cases = {{temp / "occupied", "路径上有一个同名的文件，不是文件夹"},
                               {temp / "occupied" / "子目录", "路径上有一个同名的文件，不是文件夹"},
                               {"/proc/x/y", "这个位置不能创建文件夹"}};
    if (!privileged) {
        cases.push_back({temp / "locked", "没有写入权限"});
        cases.push_back({temp / "locked" / "新目录", "没有写入权限"});
    }
    for (const Case& each : cases) {
        SCOPED_TRACE(clipwell::path_to_utf8(each.root));
        ScriptedCore core;
        try {
            // The temporary Recorder lives until this whole statement ends, which covers the run
            // that uses its callbacks.
            execute_download(
                {.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = each.root},
                Recorder().callbacks(), core.operations());
            FAIL() << "expected an error";
        } catch (const clipwell::ClipwellError& error) {
            const std::string message = error.what();
            // The message has three parts to check: the opening that names the directory, the
            // reason for this case, and a request to choose another place.
            EXPECT_TRUE(message.starts_with("无法使用保存目录“")) << message;
            EXPECT_NE(message.find(each.reason), std::string::npos) << message;
            EXPECT_NE(message.find("请选择"), std::string::npos) << message;
            EXPECT_EQ(output_root_problem(each.root), message)
                << "the window's check says the same beforehand";
        }
        // The directory is tested before the page is read, so an unusable one costs no network
        // request.
        EXPECT_TRUE(core.extract_calls.empty());
    }
    fs::permissions(temp / "locked", fs::perms::owner_all);
    // A usable root passes the check, which leaves nothing behind.
    EXPECT_EQ(output_root_problem(temp / "新" / "目录"), std::nullopt);
    // The missing parent is looked for, not just the final folder, because checking a nested path
    // could otherwise leave its upper level behind.
    EXPECT_FALSE(fs::exists(temp / "新"));
}

TEST(ExecuteDownload, CollectionRoadMapsEntriesProgressAndCounts) {
    TempDir temp;
    // Both runs use the same directory and differ only in the transcribe flag, so any difference
    // in the results comes from that flag.
    for (const bool transcribe : {true, false}) {
        SCOPED_TRACE(transcribe ? "with transcript" : "without transcript");
        Recorder recorder;
        ScriptedCore core;
        // Start, limit, retries and delay have different values, so an option copied into the
        // wrong field would be noticed.
        const DownloadRequest request{.mode = DownloadMode::collection,
                                      .source = " https://space.bilibili.com/1/lists/2 ",
                                      .output_dir = temp / "out",
                                      .cookies_from_browser = "edge",
                                      .start = 4,
                                      .limit = 7,
                                      .retries = 5,
                                      .delay = 0.25,
                                      .transcribe = transcribe};

        const DownloadResult result = execute_download(request, recorder.callbacks(), core.operations());

        const fs::path root = fs::weakly_canonical(temp / "out");
        EXPECT_EQ(result.output_dir, root / "合集");
        EXPECT_EQ(result.completed, 5);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(result.skipped, 2);
        ASSERT_EQ(core.collection_calls.size(), 1u);
        const clipwell::collection::CollectionOptions& call = core.collection_calls[0].options;
        EXPECT_EQ(call.url, "https://space.bilibili.com/1/lists/2");
        EXPECT_EQ(call.output_dir, root);
        EXPECT_EQ(call.cookies_from_browser, "edge");
        EXPECT_FALSE(call.proxy);
        EXPECT_EQ(call.start, 4);
        EXPECT_EQ(call.limit, 7);
        EXPECT_EQ(call.retries, 5);
        EXPECT_EQ(call.delay, 0.25);
        EXPECT_FALSE(call.list_only);
        EXPECT_EQ(static_cast<bool>(core.collection_calls[0].callbacks.transcribe_callback), transcribe);

        // The episode's 400 of an estimated 1000 bytes gives 40 percent. Unlike the single road,
        // this one adds no "输出目录" line of its own after the collection has finished.
        std::vector<std::string> expected = {
            "current 0 等待下载",        "overall 0 尚未开始",
            "log [collection] 合集日志", "current 40 第 3 集 第三讲：音频 40% · 0.0/0.0 MB",
            "overall 12 处理 1/8",       "overall 38 处理 3/8",
            "overall 100 处理 0/0",
        };
        if (transcribe) {
            const fs::path work = root / "ep3";
            // These lines follow the overall progress because the scripted collection calls the
            // transcription callback last. They carry the episode's display title, just as the
            // download line does.
            expected.insert(expected.end(), {
                                                "log [transcribe] 提取文字：第 3 集 第三讲",
                                                "log [transcribe] 引擎日志",
                                                "current 0 第 3 集 第三讲：文字提取 0%",
                                                "current 50 第 3 集 第三讲：文字提取 50%",
                                                "current 100 第 3 集 第三讲：文字提取 100%",
                                                "log [transcribe] 文字稿已保存：" +
                                                    clipwell::path_to_utf8(work / "transcript.txt"),
                                            });
        }
        EXPECT_EQ(recorder.events, expected);
    }
}

TEST(ExecuteDownload, CancellationBeforeReadingStopsTheRoad) {
    TempDir temp;
    Recorder recorder;
    recorder.cancel = true;
    ScriptedCore core;
    EXPECT_THROW(execute_download(
                     {.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = temp / "out"},
                     recorder.callbacks(), core.operations()),
                 clipwell::DownloadCancelled);
    // The cancel check comes after the "读取视频信息" line and before the page read: the line is there,
    // but the core was never called.
    EXPECT_TRUE(core.extract_calls.empty());
    EXPECT_EQ(recorder.events.back(), "log [download] 读取视频信息");

    // Once the page is being read, the read itself stops when the person cancels.
    recorder.cancel = false;
    // The same Recorder and core are used again with cancel cleared. The run completes, and its
    // page read leaves a check behind for the lines below.
    execute_download({.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = temp / "out"},
                     recorder.callbacks(), core.operations());
    ASSERT_TRUE(core.extract_cancel);
    EXPECT_FALSE(core.extract_cancel());
    recorder.cancel = true;
    EXPECT_TRUE(core.extract_cancel());
}

// Road failures are diagnosed for a locked cookie database; cancellation and an existing diagnosis are not.
TEST(ExecuteDownload, CookieLockFailuresAreClassifiedOnlyWhenTheyShouldBe) {
    TempDir temp;
    struct Case {
        std::string name;
        std::optional<std::string> cookies;
        std::function<void()> fail;
        std::string expected_type;
        std::string expected_message;
        // True if the service itself made the diagnosis, so that the failure it started from must
        // be kept as the cause.
        bool cause_is_original;
    };
    // The expected texts come from the exception type itself, so the table does not depend on
    // their wording. The case with "chrome:Default" expects the text for "chrome", without the
    // profile.
    const std::string chrome_locked = clipwell::BrowserCookieLocked("chrome").what();
    const std::string edge_locked = clipwell::BrowserCookieLocked("edge").what();
    // In the first case the lock words are only in the nested exception, so the search has to go
    // past the outer message. The second has the same words but no browser cookies in use, so they
    // prove nothing about a cookie database. The third is a cancellation thrown while a lock error
    // is being handled, and it must remain a cancellation.
    const std::vector<Case> cases = {
        {"locked with cookies", "chrome:Default",
         [] {
             try {
                 throw std::runtime_error("sqlite3.OperationalError: database is locked");
             } catch (...) {
                 std::throw_with_nested(clipwell::ClipwellError("读取视频信息失败"));
             }
         },
         "locked", chrome_locked, true},
        {"locked without cookies", std::nullopt,
         [] { throw clipwell::ClipwellError("读取失败：database is locked"); }, "plain",
         "读取失败：database is locked", false},
        {"cancelled over a locked context", "chrome",
         [] {
             try {
                 throw std::runtime_error("database is locked");
             } catch (...) {
                 throw clipwell::DownloadCancelled();
             }
         },
         "cancelled", "用户取消了下载。", false},
        {"already diagnosed", "chrome", [] { throw clipwell::BrowserCookieLocked("edge"); }, "locked",
         edge_locked, false},
        {"unrelated failure", "chrome", [] { throw std::out_of_range("no formats"); }, "other", "no formats",
         false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ScriptedCore core;
        core.fail_in_extract = each.fail;
        // Stays "none" if nothing is thrown, which matches no expected type and fails the
        // comparison at the end.
        std::string type = "none";
        try {
            // Handlers are tried in order, so those for narrower types stand before the one for
            // ClipwellError, which would otherwise take a type derived from it and record "plain".
            execute_download({.mode = DownloadMode::single,
                              .source = "https://b23.tv/x",
                              .output_dir = temp / "out",
                              .cookies_from_browser = each.cookies},
                             Recorder().callbacks(), core.operations());
        } catch (const clipwell::DownloadCancelled& error) {
            type = "cancelled";
            EXPECT_EQ(error.what(), each.expected_message);
        } catch (const clipwell::BrowserCookieLocked& error) {
            type = "locked";
            EXPECT_EQ(error.what(), each.expected_message);
            if (each.cause_is_original) {
                // The cause is the outer failure as it was thrown, not the lock error nested
                // inside it.
                EXPECT_EQ(clipwell::error_message(error.cause()), "读取视频信息失败");
            } else {
                EXPECT_FALSE(error.cause()) << each.name << ": wrapped a second time";
            }
        } catch (const clipwell::ClipwellError& error) {
            type = "plain";
            EXPECT_EQ(error.what(), each.expected_message);
        } catch (const std::out_of_range& error) {
            type = "other";
            EXPECT_EQ(error.what(), each.expected_message);
        }
        EXPECT_EQ(type, each.expected_type);
    }
}

// The user reads the Chinese message; the extractor's own words follow in the log as details, without the
// advice it gives its own developers.
TEST(ExecuteDownload, TheOriginalWordsFollowAsDetailsWithoutTheDevelopersAdvice) {
    TempDir temp;
    ScriptedCore core;
    // The outer exception carries the message for the user and the nested one the extractor's
    // text. The detail line must use the nested text, cut before "; please report", so the link
    // and the update advice disappear while the "ERROR:" prefix stays.
    core.fail_in_extract = [] {
        try {
            throw std::runtime_error(
                "ERROR: [Douyin] 123: Unable to extract data; please report this issue on "
                "https://github.com/x/y/issues, filling out the appropriate issue template. Confirm you are "
                "on "
                "the latest version using -U");
        } catch (...) {
            std::throw_with_nested(clipwell::ClipwellError("读取视频信息失败：页面无法读取"));
        }
    };
    Recorder recorder;
    EXPECT_THROW(execute_download(
                     {.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = temp / "out"},
                     recorder.callbacks(), core.operations()),
                 clipwell::ClipwellError);
    // The detail comes last, after the service has already decided to fail, and the exception
    // still reaches the caller.
    EXPECT_EQ(recorder.events.back(), "log [detail] 详细信息：ERROR: [Douyin] 123: Unable to extract data");
}

TEST(ExecuteDownload, WithoutCallbacksLinesGoToStandardOutput) {
    TempDir temp;
    ScriptedCore core;
    ::testing::internal::CaptureStdout();
    // With std::nullopt in place of callbacks, log lines are printed as they are, without the
    // Recorder's "log " prefix.
    execute_download({.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = temp / "out"},
                     std::nullopt, core.operations());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The output directory line must directly follow the title, which shows that the progress
    // reports made in between are not printed.
    EXPECT_TRUE(printed.starts_with("[download] 读取视频信息\n[download] 测试视频\n输出目录：")) << printed;
}

TEST(ExecuteDownload, UnconnectedCoreOperationsFailLoudly) {
    TempDir temp;
    try {
        // A default CoreOperations has nothing connected. The first one needed on this road is the
        // page read, so its name has to appear in the error.
        execute_download(
            {.mode = DownloadMode::single, .source = "https://b23.tv/x", .output_dir = temp / "out"},
            Recorder().callbacks(), CoreOperations{});
        FAIL() << "expected a logic error";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("extract_video_metadata is not wired yet"),
                  std::string::npos);
    }
}

TEST(Percent, BytesTotalsAndStatuses) {
    struct Case {
        nlohmann::ordered_json status;
        int expected;
    };
    // 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38: halves go to the even number. A
    // total of 0 or null gives way to the estimate, so 500 of 1000 is 50. Numbers written as
    // strings are not converted and give 0. Results are held between 0 and 100, as 1500 of 1000
    // and -10 of 1000 show.
    const std::vector<Case> cases = {
        {{{"status", "downloading"}, {"downloaded_bytes", 50}, {"total_bytes", 200}}, 25},
        {{{"downloaded_bytes", 1}, {"total_bytes", 8}}, 12},
        {{{"downloaded_bytes", 3}, {"total_bytes", 8}}, 38},
        {{{"downloaded_bytes", 500}, {"total_bytes", 0}, {"total_bytes_estimate", 1000}}, 50},
        {{{"downloaded_bytes", 500}, {"total_bytes", nullptr}, {"total_bytes_estimate", 1000.0}}, 50},
        {{{"downloaded_bytes", 500}}, 0},
        {{{"downloaded_bytes", 500}, {"total_bytes", "1000"}}, 0},
        {{{"downloaded_bytes", "500"}, {"total_bytes", 1000}}, 0},
        {{{"downloaded_bytes", 1500}, {"total_bytes", 1000}}, 100},
        {{{"downloaded_bytes", -10}, {"total_bytes", 1000}}, 0},
        {{{"downloaded_bytes", 10}, {"total_bytes", -1000}}, 0},
        {{{"status", "finished"}}, 100},
        {{{"status", "muxing"}}, 0},
        {{{"status", "extracting"}}, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.status.dump());
        EXPECT_EQ(_percent(status(each.status)), each.expected);
    }
}

// The rows of the rule overlap, so their order matters: extracting keeps its own text even with 5
// of 10 bytes known. A download at 0 percent, or without byte counts, gets the plain "正在下载"
// wording instead of figures.
TEST(DownloadLabel, FirstMatchingRowDecides) {
    struct Case {
        nlohmann::ordered_json status;
        std::string expected;
    };
    // Units are powers of 1024: 12897485 bytes is 12.3 MB, and 2147483648 is 2.0 GB, a unit that
    // the 0.5 before it shares. A speed of 51200 reads 50.0 KB/s, and a null speed drops only its
    // own part. The remaining time keeps two units at most: 3725.4 seconds is 1 hour 2 minutes
    // with the rest dropped, and 75 is 1 minute 15 seconds.
    const std::vector<Case> cases = {
        {{{"status", "extracting"}, {"downloaded_bytes", 5}, {"total_bytes", 10}},
         "标题：正在从视频提取音频"},
        {{{"status", "muxing"}}, "标题：正在合并音视频"},
        {{{"status", "finished"}}, "标题：视频下载完成，正在校验"},
        {{{"status", "finished"}, {"media_kind", "audio"}}, "标题：音频下载完成，正在校验"},
        {{{"status", "downloading"}, {"downloaded_bytes", 40}, {"total_bytes", 100}, {"media_kind", "audio"}},
         "标题：音频 40% · 0.0/0.0 MB"},
        {{{"status", "downloading"}, {"downloaded_bytes", 0}, {"total_bytes", 100}, {"media_kind", "audio"}},
         "标题：正在下载音频"},
        {{{"status", "downloading"}}, "标题：正在下载视频"},
        {{{"downloaded_bytes", 1}, {"total_bytes", 8}, {"media_kind", "video"}},
         "标题：视频 12% · 0.0/0.0 MB"},
        // What a person on a long download wants to see: how much, how fast, how long still.
        {{{"status", "downloading"},
          {"downloaded_bytes", 12897485},
          {"total_bytes", 34603008},
          {"speed", 2202009.6},
          {"eta", 10}},
         "标题：视频 37% · 12.3/33.0 MB · 2.1 MB/s · 剩余 10 秒"},
        {{{"status", "downloading"},
          {"downloaded_bytes", 536870912},
          {"total_bytes_estimate", 2147483648.0},
          {"speed", 51200},
          {"eta", 3725.4},
          {"media_kind", "audio"}},
         "标题：音频 25% · 0.5/2.0 GB · 50.0 KB/s · 剩余 1 小时 2 分"},
        {{{"status", "downloading"},
          {"downloaded_bytes", 1048576},
          {"total_bytes", 4194304},
          {"speed", nullptr},
          {"eta", 75}},
         "标题：视频 25% · 1.0/4.0 MB · 剩余 1 分 15 秒"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.status.dump());
        // The title is passed in separately and placed before the first colon, so the same wording
        // serves single videos and collection episodes.
        EXPECT_EQ(_download_label(status(each.status), "标题"), each.expected);
    }
}

}  // namespace
}  // namespace clipwell::download_service
