/*
 * Checks how media files in a work folder are found by name, examined for their streams and chosen
 * for audio, screenshots or a complete video. Tests fill a temporary folder with real clips,
 * broken files and misleading names, then compare the returned paths, their order and the exact
 * error messages. What stays on disk matters as much as what is returned: _complete_video_files
 * deletes unreadable members of the video family, while the audio and screenshot searches must
 * leave them alone.
 */
#include <gtest/gtest.h>

#include "clipwell/foundation/errors.h"
#include "clipwell/media/ffmpeg.h"
#include "clipwell/media/media_files.h"
#include "clipwell/media/media_files_internal.h"
#include "media_fixtures.h"
#include "test_support.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::audio_only;
using clipwell::testing::combined;
using clipwell::testing::copy_media;
using clipwell::testing::MediaRecipe;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using clipwell::testing::video_only;
using clipwell::testing::write_file_bytes;

// Drops the folder but keeps the order, so comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const fs::path& path : paths) result.push_back(path.filename().string());
    return result;
}

// The error a call throws, with its cause, for exact comparisons.
template <typename Call>
ClipwellError thrown_by(Call&& call) {
    // Only ClipwellError is caught; an exception of another type passes through and fails the test
    // by itself.
    try {
        call();
    } catch (const ClipwellError& error) {
        return error;
    }
    // ADD_FAILURE does not leave the function, so a placeholder error is returned and the caller's
    // comparisons still run.
    ADD_FAILURE() << "no ClipwellError thrown";
    return ClipwellError("");
}

// Rethrows the stored cause to learn its type, as an exception_ptr cannot be inspected directly. A
// cause of another type records a failure and gives 0.
int ffmpeg_code_of(const ClipwellError& error) {
    try {
        std::rethrow_exception(error.cause());
    } catch (const ffmpeg::Error& cause) {
        return cause.code();
    } catch (...) {
    }
    ADD_FAILURE() << "cause is not an FFmpeg error: " << error.what();
    return 0;
}

// The names probe both halves of the rule. The prefix must match in case except on Windows, while
// the extension may be in either case. Only the last extension counts, so video.mp4.part and
// audio.wav.tmp stay out, and video-source files form a family of their own.
TEST(MediaFamilies, MembersByPrefixAndMediaExtensionInNameOrder) {
    TempDir dir;
    for (const char* name :
         {"video.mkv", "video.mp4", "video.f137.mp4", "video.MP4", "video.mp4.part", "video.txt",
          ".video.muxing.mp4", "audio.wav.tmp", "audio.m4a", "audio.wav", "audio.OPUS", "video-source.mp4",
          "video-source.f30280.m4a", "subtitle.zh.vtt", "Video.mkv"}) {
        write_file_bytes(dir / name, "x");
    }
    fs::create_directory(dir / "video.mov");  // not a regular file
    fs::create_directory(dir / "elsewhere");
    write_file_bytes(dir / "elsewhere" / "clip.bin", "x");
    fs::create_symlink(dir / "elsewhere" / "clip.bin", dir / "video.webm");  // links are followed
    fs::create_symlink(dir / "missing.bin", dir / "video.ogg");              // a dangling link is no file

    // Names sort by character code, so the capital M of video.MP4 comes before the f of
    // video.f137.mp4, and video.mkv comes before video.mp4 because k precedes p.
    std::vector<std::string> expected_video = {"video.MP4", "video.f137.mp4", "video.mkv", "video.mp4",
                                               "video.webm"};
#ifdef _WIN32
    expected_video.insert(expected_video.begin(), "Video.mkv");
#endif
    EXPECT_EQ(names(_video_files(dir.path())), expected_video);
    EXPECT_EQ(names(_audio_files(dir.path())),
              (std::vector<std::string>{"audio.OPUS", "audio.m4a", "audio.wav"}));
    EXPECT_EQ(names(_video_source_files(dir.path())),
              (std::vector<std::string>{"video-source.f30280.m4a", "video-source.mp4"}));
    // The returned paths keep the folder as it was passed in.
    EXPECT_EQ(_video_files(dir.path()).front().parent_path(), dir.path());

    // A missing folder gives an empty list instead of an error.
    EXPECT_TRUE(_video_files(dir / "absent").empty());
    EXPECT_TRUE(_audio_files(dir / "audio.m4a").empty());  // a file is no directory
}

TEST(MediaStreamTypes, NamesEveryStreamKind) {
    MediaRecipe with_subtitle = combined(1.0, ".mkv");
    with_subtitle.subtitle = true;
    // The two .webm cases differ only in their streams, so the answer has to come from the content
    // and not from the extension.
    const std::vector<std::pair<MediaRecipe, StreamTypes>> cases = {
        {video_only(), {"video"}},
        {audio_only(), {"audio"}},
        {combined(1.0, ".mp4"), {"audio", "video"}},
        {combined(1.0, ".mkv"), {"audio", "video"}},
        {combined(1.0, ".webm"), {"audio", "video"}},
        {audio_only(1.0, ".webm"), {"audio"}},
        {with_subtitle, {"audio", "subtitle", "video"}},
    };
    for (const auto& [recipe, types] : cases) {
        SCOPED_TRACE(recipe.key());
        EXPECT_EQ(_media_stream_types(clipwell::testing::media_fixture(recipe)), types);
    }
    // An audio stream counts as soon as the container announces it, even with no packets behind
    // it.
    EXPECT_EQ(_media_stream_types(clipwell::testing::audio_without_parameters_fixture()),
              (StreamTypes{"audio", "video"}));

    // Most containers name their streams in the header; MPEG-TS has none, and its packets are read.
    TempDir dir;
    // The streams are copied without encoding them again; only the container changes.
    clipwell::testing::run_ffmpeg({"-i", clipwell::testing::media_fixture(combined()).string(), "-c", "copy",
                                   "-f", "mpegts", (dir / "clip.ts").string()});
    EXPECT_EQ(_media_stream_types(dir / "clip.ts"), (StreamTypes{"audio", "video"}));
}

TEST(MediaStreamTypes, UnreadableFilesNameTheResolvedPathAndKeepFfmpegsError) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The files are reached through the link, yet the messages must show the real folder. It is
    // made canonical because the temporary folder's own path may contain links too.
    const fs::path real = fs::canonical(dir / "real");
    write_file_bytes(dir / "real" / "empty.mp4", "");
    write_file_bytes(dir / "real" / "notes.mp4", "这不是视频，只是一段文字。\n");
    // FFmpeg's MP4 muxer writes the index after the media data by default, so the first 4000 bytes
    // hold none and the file cannot be opened.
    clipwell::testing::write_truncated_copy(clipwell::testing::media_fixture(audio_only(2.0)),
                                            dir / "real" / "cut.m4a", 4000);

    const std::string invalid_data = ffmpeg::error_text(AVERROR_INVALIDDATA);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty.mp4", invalid_data},
        {"notes.mp4", invalid_data},
        {"cut.m4a", invalid_data},
        {"absent.mp4", ffmpeg::error_text(AVERROR(ENOENT))},
    };
    for (const auto& [name, error_text] : cases) {
        SCOPED_TRACE(name);
        const ClipwellError error =
            thrown_by([&, &name = name] { _media_stream_types(dir / "link" / name); });
        EXPECT_EQ(std::string(error.what()),
                  "无法检查媒体文件 " + (real / name).string() + " 的音视频流：" + error_text);
        EXPECT_EQ(ffmpeg::error_text(ffmpeg_code_of(error)), error_text);
    }
}

TEST(MediaInspection, SortsCandidatesIntoInspectedAndUnreadableInOrder) {
    TempDir dir;
    const fs::path audio = copy_media(audio_only(), dir / "a.m4a");
    const fs::path empty = dir / "b.mp4";
    write_file_bytes(empty, "");
    const fs::path both = copy_media(combined(), dir / "c.mp4");
    const fs::path text = dir / "d.webm";
    write_file_bytes(text, "text");

    // Readable and broken files alternate, which shows that each result list keeps the input order
    // on its own: a and c in one, b and d in the other.
    const MediaInspection result = _inspect_media_candidates({audio, empty, both, text});
    ASSERT_EQ(result.inspected.size(), 2u);
    EXPECT_EQ(result.inspected[0].path, audio);
    EXPECT_EQ(result.inspected[0].stream_types, StreamTypes{"audio"});
    EXPECT_EQ(result.inspected[1].path, both);
    EXPECT_EQ(result.inspected[1].stream_types, (StreamTypes{"audio", "video"}));
    EXPECT_EQ(result.unreadable, (std::vector<fs::path>{empty, text}));

    // No candidates is valid input and gives two empty lists.
    const MediaInspection none = _inspect_media_candidates({});
    EXPECT_TRUE(none.inspected.empty());
    EXPECT_TRUE(none.unreadable.empty());
}

TEST(AudioMedia, StandaloneAudioIsValidUnreadableFirstAmongInvalidNothingDeleted) {
    TempDir dir;
    write_file_bytes(dir / "audio.aac", "");                  // unreadable
    copy_media(audio_only(), dir / "audio.m4a");              // valid
    copy_media(combined(), dir / "audio.mp4");                // has video
    copy_media(audio_only(1.0, ".wav"), dir / "audio.wav");   // valid
    copy_media(video_only(), dir / "audio.webm");             // no audio
    write_file_bytes(dir / "audio.mp3", "not audio at all");  // unreadable

    // To be valid here a file must have audio and no video. The invalid list joins two kinds:
    // files that could not be opened and files that opened but hold the wrong streams.
    const AudioMediaInspection result = _inspect_audio_media(dir.path());
    EXPECT_EQ(names(result.valid), (std::vector<std::string>{"audio.m4a", "audio.wav"}));
    EXPECT_EQ(names(result.invalid),
              (std::vector<std::string>{"audio.aac", "audio.mp3", "audio.mp4", "audio.webm"}));
    // Two files qualify, and the first by name is taken.
    EXPECT_EQ(find_audio_media(dir.path()), dir / "audio.m4a");
    // All six files are still there, the unreadable ones included.
    EXPECT_EQ(_audio_files(dir.path()).size(), 6u);
}

TEST(AudioMedia, NoStandaloneAudioIsAnError) {
    TempDir dir;
    // A missing folder and an empty one must give the same result.
    for (const fs::path& work_dir : {dir / "absent", dir.path()}) {
        SCOPED_TRACE(work_dir);
        EXPECT_EQ(std::string(thrown_by([&] { find_audio_media(work_dir); }).what()),
                  "未找到有效的独立音频文件。");
        EXPECT_TRUE(_complete_video_files(work_dir).empty());
    }
    // This file has sound but also video, so it does not count as standalone audio and the error
    // stays the same.
    copy_media(combined(), dir / "audio.mp4");
    EXPECT_EQ(std::string(thrown_by([&] { find_audio_media(dir.path()); }).what()),
              "未找到有效的独立音频文件。");
}

TEST(ScreenshotMedia, FirstReadableFileWithVideoUnreadableSkippedNotDeleted) {
    TempDir dir;
    write_file_bytes(dir / "video.mp4", "");                   // unreadable
    copy_media(audio_only(1.0, ".webm"), dir / "video.webm");  // no video: not playable
    copy_media(audio_only(), dir / "audio.m4a");
    copy_media(combined(), dir / "audio.mp4");  // invalid as standalone audio, but it plays
    // Neither member of the video family can be shown, one being unreadable and the other without
    // video, so the search goes on to the audio family. There audio.m4a has no video either, which
    // leaves audio.mp4.
    EXPECT_EQ(find_screenshot_media(dir.path()), dir / "audio.mp4");
    EXPECT_TRUE(fs::exists(dir / "video.mp4"));

    copy_media(combined(1.0, ".mkv"), dir / "video.mkv");
    // This replaces the empty file. Both video files are now playable, and video.mkv wins by name
    // order.
    copy_media(video_only(), dir / "video.mp4");
    EXPECT_EQ(find_screenshot_media(dir.path()), dir / "video.mkv");
}

TEST(ScreenshotMedia, FilesOutsideTheFamiliesNeverCount) {
    TempDir dir;
    for (const char* name :
         {"video.mp4.part", "video.txt", ".video.muxing.mp4", "audio.wav.tmp", "Video.mp4"}) {
        // Each copy is a playable clip, so only its name can keep it out.
        copy_media(combined(), dir / name);
    }
#ifndef _WIN32
    // Skipped on Windows, where Video.mp4 belongs to the video family because case is ignored
    // there.
    EXPECT_EQ(std::string(thrown_by([&] { find_screenshot_media(dir.path()); }).what()),
              "未找到包含视频流的媒体文件，请从 download 阶段重新运行。");
    EXPECT_TRUE(_complete_video_files(dir.path()).empty());
    EXPECT_EQ(std::string(thrown_by([&] { find_audio_media(dir.path()); }).what()),
              "未找到有效的独立音频文件。");
#endif
    // The audio file lies in dir while the search looks at a missing folder, so the message about
    // the absent video must come without an exception of another kind.
    copy_media(audio_only(), dir / "audio.m4a");
    EXPECT_EQ(std::string(thrown_by([&] { find_screenshot_media(dir / "absent"); }).what()),
              "未找到包含视频流的媒体文件，请从 download 阶段重新运行。");
}

TEST(ScreenshotMedia, GivenFileIsResolvedAndMustHoldVideo) {
    TempDir dir;
    TempDir work;
    // Expected paths are built on the canonical folder, since the given file is resolved before it
    // is returned or named in a message.
    const fs::path base = fs::canonical(dir.path());
    copy_media(combined(), dir / "clip.mp4");
    copy_media(audio_only(), dir / "talk.m4a");
    write_file_bytes(dir / "empty.mp4", "");
    fs::create_directory(dir / "folder.mp4");
    fs::create_symlink(dir / "clip.mp4", dir / "shortcut.mp4");
    copy_media(combined(), work / "video.mp4");  // never consulted when a file is given

    // The result is the link's target, not the link.
    EXPECT_EQ(find_screenshot_media(work.path(), dir / "shortcut.mp4"), base / "clip.mp4");
    {
        // The block limits the changed environment object to this one check.
        ScopedEnv env;
        env.set("HOME", dir.path().string());
        EXPECT_EQ(find_screenshot_media(work.path(), fs::path("~/clip.mp4")), base / "clip.mp4");
    }
    EXPECT_EQ(std::string(thrown_by([&] { find_screenshot_media(work.path(), dir / "absent.mp4"); }).what()),
              "本地媒体文件不存在：" + (base / "absent.mp4").string());
    // A folder gets the same message as a missing file, even with a media extension.
    EXPECT_EQ(std::string(thrown_by([&] { find_screenshot_media(work.path(), dir / "folder.mp4"); }).what()),
              "本地媒体文件不存在：" + (base / "folder.mp4").string());
    // A readable file without video and an unreadable file get different messages; the second
    // carries FFmpeg's own error text.
    EXPECT_EQ(std::string(thrown_by([&] { find_screenshot_media(work.path(), dir / "talk.m4a"); }).what()),
              "本地媒体文件 " + (base / "talk.m4a").string() + " 不包含视频流。");
    EXPECT_EQ(std::string(thrown_by([&] { find_screenshot_media(work.path(), dir / "empty.mp4"); }).what()),
              "无法检查媒体文件 " + (base / "empty.mp4").string() + " 的音视频流：" +
                  ffmpeg::error_text(AVERROR_INVALIDDATA));
}

TEST(CompleteVideo, KeepsVideoWithAudioInOrderDeletesOnlyUnreadable) {
    TempDir dir;
    write_file_bytes(dir / "video.mp4", "");                     // unreadable: deleted
    write_file_bytes(dir / "video.f1.mp4", "<html>403</html>");  // unreadable: deleted
    copy_media(audio_only(1.0, ".webm"), dir / "video.webm");    // audio only: kept, not complete
    copy_media(video_only(), dir / "video.mov");                 // video only: kept, not complete
    copy_media(combined(1.0, ".mkv"), dir / "video.mkv");
    copy_media(combined(1.0, ".mp4"), dir / "video.f2.mp4");
    write_file_bytes(dir / "video.mp4.part", "");  // not a member: untouched

    // This call does the deleting, so it has to come before the listing below, which shows what is
    // left. Only files with both video and audio are returned.
    EXPECT_EQ(names(_complete_video_files(dir.path())),
              (std::vector<std::string>{"video.f2.mp4", "video.mkv"}));
    EXPECT_EQ(names(_video_files(dir.path())),
              (std::vector<std::string>{"video.f2.mp4", "video.mkv", "video.mov", "video.webm"}));
    EXPECT_TRUE(fs::exists(dir / "video.mp4.part"));
}

TEST(MediaLibrary, AnotherMajorVersionIsReportedAsMissingBeforeAnythingElse) {
    EXPECT_NO_THROW(_ensure_media_library());
    // Each entry holds a library name, its packed version and the major version required.
    // AV_VERSION_INT puts the major number above the lower 16 bits, so 59.27.100 is 59 * 65536 +
    // 27 * 256 + 100 = 3873636 and its major part is 59. Version 60.3.100 therefore fails against
    // 59.
    EXPECT_NO_THROW(_ensure_media_library({{"libavformat", AV_VERSION_INT(59, 27, 100), 59}}));
    const ClipwellError error = thrown_by([] {
        _ensure_media_library({{"libavformat", AV_VERSION_INT(60, 3, 100), 59}});
    });
    EXPECT_EQ(
        std::string(error.what()),
        "缺少可用的媒体库 FFmpeg（libavformat、libavcodec、libavutil、libswresample），请先安装 FFmpeg 5.1 "
        "后再检查音视频流。");
    // The literal above pins the wording; this line ties the shared constant to it.
    EXPECT_EQ(std::string(error.what()), MEDIA_LIBRARY_MISSING_MESSAGE);
}

}  // namespace
}  // namespace clipwell
