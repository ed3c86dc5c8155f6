/*
 * Reads pictures out of short clips and checks which picture comes back for a moment, which one
 * gets chosen and how it reaches the disk as a PNG. Single reads through _read_frame_at set the
 * expectations; shared reads through VideoFrames are then held against read_alone, which opens the
 * clip afresh for one moment. Selection is run with both readers and must agree. Error cases
 * compare whole messages or their beginnings, so the wording is checked too.
 */
#include <gtest/gtest.h>

#include "../media/media_fixtures.h"
#include "clipwell/articles/frame_quality.h"
#include "clipwell/articles/frame_reader.h"
#include "clipwell/articles/frame_reader_internal.h"
#include "clipwell/articles/screenshot_png_internal.h"
#include "clipwell/articles/screenshot_selection.h"
#include "clipwell/articles/screenshot_selection_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "screenshot_fixtures.h"
#include "screenshot_png_reader.h"
#include "test_support.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::TempDir;

TEST(VideoDuration, ReadsTheContainerDurationOrSaysWhyNot) {
    EXPECT_NEAR(_video_duration(clipwell::testing::graded_clip()), 12.0, 0.05);
    TempDir dir;
    const fs::path raw = dir / "raw.h264";
    fs::copy_file(clipwell::testing::raw_h264_clip(), raw);
    // A raw H.264 stream has no container to hold a duration, so the message ends at the file
    // name. A missing file fails earlier, and there the cause follows after another colon.
    EXPECT_EQ(error_text([&] { _video_duration(raw); }), "无法读取视频时长：raw.h264");
    EXPECT_TRUE(error_text([&] {
                    _video_duration(dir / "missing.mp4");
                }).starts_with("无法读取视频时长：missing.mp4："));
}

TEST(ReadFrameAt, GivesTheFirstFrameAtOrAfterTheMoment) {
    const fs::path clip = clipwell::testing::graded_clip();
    const TimedFrame exact = _read_frame_at(clip, 3.0);
    EXPECT_DOUBLE_EQ(exact.seconds, 3.0);
    EXPECT_EQ(exact.frame.width, 160);
    EXPECT_EQ(exact.frame.height, 120);
    // Three bytes a pixel with no padding at row ends: 160 * 120 * 3 = 57600.
    EXPECT_EQ(exact.frame.pixels.size(), 160u * 120u * 3u);
    // 3.01 falls between the pictures at 3.0 and 3.1, and the earlier one is not taken although it
    // is nearer.
    EXPECT_DOUBLE_EQ(_read_frame_at(clip, 3.01).seconds, 3.1);
    EXPECT_DOUBLE_EQ(_read_frame_at(clip, 0.0).seconds, 0.0);

    // The kinds of picture arrive as made: dark and flat seconds are refused, sharp beats soft beats blurred.
    EXPECT_FALSE(frame_quality(_read_frame_at(clip, 0.5).frame));
    EXPECT_FALSE(frame_quality(_read_frame_at(clip, 1.5).frame));
    const double sharp = *frame_quality(exact.frame);
    const double soft = *frame_quality(_read_frame_at(clip, 4.0).frame);
    const double blurred = *frame_quality(_read_frame_at(clip, 2.0).frame);
    EXPECT_GT(soft, 0.5 * sharp);
    EXPECT_LT(soft, sharp);
    EXPECT_LT(blurred, 0.5 * soft);
}

TEST(ReadFrameAt, ReportsEachFailureInItsOwnWords) {
    TempDir dir;
    const fs::path audio = dir / "audio.m4a";
    fs::copy_file(clipwell::testing::media_fixture(clipwell::testing::audio_only(1.0)), audio);
    EXPECT_EQ(error_text([&] { _read_frame_at(audio, 0.0); }), "媒体没有视频流：audio.m4a");
    // The clip lasts about 12 s, so no picture lies at or after 12.0 and the read fails instead of
    // giving the last one.
    EXPECT_EQ(error_text([&] { _read_frame_at(clipwell::testing::graded_clip(), 12.0); }),
              "无法在 12.0 秒读取视频帧。");
    EXPECT_TRUE(error_text([&] {
                    _read_frame_at(dir / "missing.mp4", 1.0);
                }).starts_with("视频抽帧失败：missing.mp4："));
}

// Runs the slow read first and turns a ClipwellError into text, then asks the fast outcome for the
// same result: the same message on failure, or the same time and pixels on success. Other
// exceptions pass through and fail the test.
void expect_same_outcome(const FrameOutcome& fast, const std::function<TimedFrame()>& own_read) {
    std::string own_error;
    std::optional<TimedFrame> own;
    try {
        own = own_read();
    } catch (const ClipwellError& error) {
        own_error = error.what();
    }
    if (!own) {
        ASSERT_TRUE(fast.error) << "expected: " << own_error;
        EXPECT_EQ(error_text([&] { std::rethrow_exception(fast.error); }), own_error);
        return;
    }
    ASSERT_TRUE(fast.frame) << error_text([&] { std::rethrow_exception(fast.error); });
    EXPECT_EQ(fast.frame->seconds, own->seconds);
    EXPECT_TRUE(fast.frame->frame == own->frame);
}

// The plain road: a fresh open, a backward seek and a decoding pass over every picture for each moment.
TimedFrame read_alone(const fs::path& clip, double timestamp) {
    // One moment gives a one-element vector; its outcome is moved out before the temporary vector
    // and reader end with the statement.
    FrameOutcome outcome = std::move(VideoFrames(clip, PictureDecoding::every).read_at({timestamp}).front());
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*outcome.frame);
}

// Every moment read together (one open, shared passes, unneeded pictures skipped) gives what the plain road
// gives it: the same actual time and the same pixels; and so the same choice.
TEST(VideoFrames, ReadingTogetherGivesWhatEachReadGivesAlone) {
    struct Case {
        const char* name;
        fs::path clip;
        double target;
        int most_seeks;
    };
    const fs::path long_gop = clipwell::testing::long_gop_clip();
    const fs::path graded = clipwell::testing::graded_clip();
    // The reads lie at the target, then 1.5 s before and after it, then 3 s before and after: 5.0
    // gives 5.0, 3.5, 6.5, 2.0 and 8.0. most_seeks is an upper limit, so a reader that seeks less
    // also passes.
    const Case cases[] = {
        {"long GOP, all five in the first GOP", long_gop, 5.0, 1},
        {"long GOP, across a key frame", long_gop, 9.2, 2},
        {"long GOP, clamped at the start", long_gop, 0.4, 1},
        {"long GOP, clamped at the end", long_gop, 23.5, 2},
        {"short GOPs, sharp second", graded, 4.5, 3},
        {"short GOPs, near the end", graded, 11.0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double duration = _video_duration(c.clip);
        const auto requests = _screenshot_requests(c.target, duration);
        VideoFrames video(c.clip);
        // One outcome comes back for each request in the same order, repeated moments included,
        // which lets the loop pair them by index.
        const std::vector<FrameOutcome> together = video.read_at({requests.begin(), requests.end()});
        ASSERT_EQ(together.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(requests[i]);
            expect_same_outcome(together[i], [&] { return read_alone(c.clip, requests[i]); });
        }
        EXPECT_LE(video.seeks(), c.most_seeks);

        const TimedFrame fast =
            select_screenshot({.path = c.clip, .target = c.target, .used_timestamps = {c.target}});
        const TimedFrame own = select_screenshot(
            {.path = c.clip, .target = c.target, .used_timestamps = {c.target}, .frame_reader = read_alone});
        EXPECT_EQ(fast.seconds, own.seconds);
        EXPECT_TRUE(fast.frame == own.frame);
    }
}

TEST(VideoFrames, StopsWhenCancelled) {
    VideoFrames video(clipwell::testing::long_gop_clip());
    int checks = 0;
    // The check says no on calls 1 to 5 and yes on the sixth; a count of exactly 6 shows that it
    // is not asked again after that.
    EXPECT_THROW(video.read_at({9.0}, [&] { return ++checks > 5; }), DownloadCancelled);
    EXPECT_EQ(checks, 6);
}

TEST(SelectScreenshot, PicksTheSharpSecondOfARealClip) {
    const fs::path clip = clipwell::testing::graded_clip();
    // 4.5 reads 4.5 (soft), 3.0 (sharp), 6.0 (dark), 1.5 (grey) and 7.5 (grey).
    const TimedFrame chosen = select_screenshot({.path = clip, .target = 4.5});
    EXPECT_DOUBLE_EQ(chosen.seconds, 3.0);
    EXPECT_EQ(chosen.frame.height, 90);
    // With 1.5 already used, the sharp picture at 3.0 loses to the soft one at 4.5, which lies 3 s
    // from the used moment instead of 1.5 s.
    EXPECT_DOUBLE_EQ(select_screenshot({.path = clip, .target = 4.5, .used_timestamps = {1.5}}).seconds, 4.5);
    // 0.5 reads 0.5 (dark), 0 (dark), 2.0 (blurred), 0 again and 3.5 (sharp).
    EXPECT_DOUBLE_EQ(select_screenshot({.path = clip, .target = 0.5}).seconds, 3.5);

    TempDir dir;
    const fs::path audio = dir / "audio.m4a";
    fs::copy_file(clipwell::testing::media_fixture(clipwell::testing::audio_only(1.0)), audio);
    // The reads fail for lack of a video stream, yet the selection reports that nothing usable
    // lies near the moment.
    EXPECT_EQ(error_text([&] { select_screenshot({.path = audio, .target = 0.5}); }),
              "0.5 秒附近没有可用的清晰画面。");
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SavePngAtomic, WritesAnRgbPngThroughATemporaryName) {
    TempDir dir;
    const TimedFrame frame = _read_frame_at(clipwell::testing::graded_clip(), 3.0);
    const fs::path target = dir / "images" / "01.png";
    _save_png_atomic(frame.frame, target);
    EXPECT_TRUE(clipwell::testing::read_png(target) == frame.frame);
    EXPECT_EQ(names_in(dir / "images"), std::vector<std::string>{"01.png"});

    const RgbFrame small{2, 1, {1, 2, 3, 4, 5, 6}};
    _save_png_atomic(small, target);
    EXPECT_TRUE(clipwell::testing::read_png(target) == small);

    // A directory where the file should go: the temporary file is written, the rename fails, nothing stays.
    fs::create_directories(dir / "images" / "02.png" / "inside");
    EXPECT_TRUE(error_text([&] {
                    _save_png_atomic(small, dir / "images" / "02.png");
                }).starts_with("保存截图失败：02.png："));
    // A 2 by 2 picture needs 12 bytes and gets 3, so it is refused under the same prefix; rfind
    // from position 0 returning 0 means the text starts with it.
    EXPECT_EQ(error_text([&] {
                  _save_png_atomic(RgbFrame{2, 2, {1, 2, 3}}, dir / "images" / "03.png");
              }).rfind("保存截图失败：03.png：", 0),
              0u);
    EXPECT_EQ(names_in(dir / "images"), (std::vector<std::string>{"01.png", "02.png"}));
}

}  // namespace
}  // namespace clipwell
