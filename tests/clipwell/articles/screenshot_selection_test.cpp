/*
 * Checks how a screenshot is cropped, scored and chosen, using small synthetic frames whose scores
 * can be worked out by hand. The selection tests replace video decoding with a ScriptedReader,
 * which records the requested moments and answers from a lambda, so a test decides what lies at
 * each moment. Together they fix the request order, clamping to the clip, tie-breaking, the
 * penalty near used moments, and which errors skip a candidate or end the search.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "clipwell/articles/frame_quality.h"
#include "clipwell/articles/screenshot_selection.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::error_text;

// Calls `grey` row by row and writes the value to all three channels, so the luminance equals that
// value whatever the channel weights.
RgbFrame make_frame(int width, int height, const std::function<std::uint8_t(int row, int column)>& grey) {
    RgbFrame frame{width, height, {}};
    frame.pixels.reserve(frame.row_bytes() * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::uint8_t value = grey(row, column);
            frame.pixels.insert(frame.pixels.end(), {value, value, value});
        }
    }
    return frame;
}

RgbFrame flat(std::uint8_t value, int width = 8, int height = 8) {
    return make_frame(width, height, [=](int, int) { return value; });
}

// Grey levels 128 ± amplitude in a checkerboard: mean 128, deviation `amplitude`, score 2 × (2 × amplitude)².
RgbFrame checkerboard(int amplitude, int width = 8, int height = 8) {
    // The score formula needs an even width and height: neighbouring rows and columns then start
    // with opposite signs, and their differences cancel to a mean of zero. An amplitude above 127
    // would not fit in a byte.
    return make_frame(width, height, [=](int row, int column) {
        return static_cast<std::uint8_t>((row + column) % 2 ? 128 + amplitude : 128 - amplitude);
    });
}

TEST(CropScreenshot, KeepsTheTopRowsRoundedHalfToEven) {
    struct Case {
        const char* name;
        int height;
        double crop_bottom;
        int kept;
    };
    // The kept rows are height × (1 − crop), rounded and then held between 1 and the height. A
    // crop of −0.5 on 4 rows gives 6, which is cut back to 4.
    const Case cases[] = {
        {"1080 rows keep 810", 1080, 0.25, 810}, {"everything cropped keeps one row", 1080, 1.0, 1},
        {"nothing cropped", 7, 0.0, 7},          {"2.5 rounds down to even", 5, 0.5, 2},
        {"3.5 rounds up to even", 7, 0.5, 4},    {"never more than the frame", 4, -0.5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pixels carry their row number, so keeping rows from the wrong end would show up in the
        // comparison below.
        const RgbFrame frame =
            make_frame(3, c.height, [](int row, int) { return static_cast<std::uint8_t>(row); });
        const RgbFrame cropped = crop_screenshot(frame, c.crop_bottom);
        EXPECT_EQ(cropped.width, 3);
        ASSERT_EQ(cropped.height, c.kept);
        // Nine bytes per row are three columns of three channels. The fatal assertion matters
        // because std::equal would otherwise run past the source if the crop came out too large.
        ASSERT_EQ(cropped.pixels.size(), 9u * static_cast<std::size_t>(c.kept));
        EXPECT_TRUE(std::equal(cropped.pixels.begin(), cropped.pixels.end(), frame.pixels.begin()));
    }
}

TEST(FrameQuality, RefusesDarkBrightAndFlatFramesAndScoresDetail) {
    struct Case {
        const char* name;
        RgbFrame frame;
        std::optional<double> score;
    };
    // The textured dark frame has deviation 14, enough to pass the flatness limit, so its low mean
    // alone must refuse it. That limit lies above 11 and no higher than 12. The single row and
    // single column have strong contrast in one direction but are still refused.
    const Case cases[] = {
        {"dark", flat(10), std::nullopt},
        {"dark but textured (mean 14)",
         make_frame(8, 8, [](int r, int c) { return std::uint8_t((r + c) % 2 ? 28 : 0); }), std::nullopt},
        {"bright", flat(250), std::nullopt},
        {"flat grey", flat(128), std::nullopt},
        {"deviation 11 is too flat", checkerboard(11), std::nullopt},
        {"deviation 12 passes", checkerboard(12), 2.0 * 24 * 24},
        {"strong checkerboard", checkerboard(100), 2.0 * 200 * 200},
        // Vertical stripes: per row four horizontal differences of +100 and three of −100 (mean 100/7),
        // no vertical difference.
        {"stripes", make_frame(8, 8, [](int, int c) { return std::uint8_t(c % 2 ? 178 : 78); }),
         10000.0 - 10000.0 / 49},
        {"one row has no vertical differences", checkerboard(100, 8, 1), std::nullopt},
        {"one column has no horizontal differences", checkerboard(100, 1, 8), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> score = frame_quality(c.frame);
        ASSERT_EQ(score.has_value(), c.score.has_value());
        if (score) {
            // The tolerance is relative because the expected scores run from 1152 to 80000.
            EXPECT_NEAR(*score, *c.score, 1e-6 * *c.score);
        }
    }
}

TEST(FrameQuality, WeighsChannelsByBt709) {
    // Pure green columns against black: luminance 0.7152 × 255 on every other column.
    RgbFrame frame{4, 4, {}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const std::uint8_t g = column % 2 ? 255 : 0;
            frame.pixels.insert(frame.pixels.end(), {0, g, 0});
        }
    }
    // The step is about 182.4 and the expected score about 29565. Averaging the channels equally
    // would give a step of 85 and fail.
    const double step = 0.7152 * 255;
    // Horizontal differences +s, −s, +s per row: mean s/3, population variance 8s²/9.
    EXPECT_NEAR(*frame_quality(frame), 8.0 * step * step / 9.0, 1e-6);
}

struct ScriptedReader {
    std::vector<double> requested;
    std::function<TimedFrame(double)> answer;
    // The returned function holds a pointer to this object, so the script must outlive the
    // request. It looks up `answer` at call time, which lets a test swap the lambda.
    FrameReader reader() {
        return [this](const std::filesystem::path&, double timestamp) {
            // Recorded before answering, so a moment whose answer throws is still counted.
            requested.push_back(timestamp);
            return answer(timestamp);
        };
    }
};

ScreenshotRequest scripted(ScriptedReader& script, double target, double duration = 10.0) {
    return {.path = "clip.mp4",
            .target = target,
            .crop_bottom = 0.0,
            .frame_reader = script.reader(),
            .media_duration = duration};
}

TEST(SelectScreenshot, RequestsAreClampedAndARepeatedFrameCountsOnce) {
    ScriptedReader script;
    int scored = 0;
    script.answer = [&](double timestamp) {
        ++scored;
        return TimedFrame{timestamp, checkerboard(50)};
    };
    const TimedFrame chosen = select_screenshot(scripted(script, 0.4));
    // The order is the target, then −1.5, +1.5, −3 and +3 s. From 0.4 the two earlier moments fall
    // below zero and become 0.0. The scores are equal, so the target wins.
    EXPECT_EQ(script.requested, (std::vector<double>{0.4, 0.0, 0.4 + 1.5, 0.0, 0.4 + 3.0}));
    EXPECT_EQ(chosen.seconds, 0.4);

    script.requested.clear();
    select_screenshot(scripted(script, 9.0));
    // With a 10 s clip, 10.5 and 12 are both clamped to 10.
    EXPECT_EQ(script.requested, (std::vector<double>{9.0, 7.5, 10.0, 6.0, 10.0}));
}

TEST(SelectScreenshot, TheSharpestUsableFrameWinsAndEqualScoresKeepTheEarlierOffset) {
    ScriptedReader script;
    // Sharpness grows with the distance from 5 s; the frame at 5 s itself is dark.
    script.answer = [](double timestamp) {
        if (timestamp == 5.0) return TimedFrame{timestamp, flat(5)};
        return TimedFrame{timestamp, checkerboard(20 + static_cast<int>(std::fabs(timestamp - 5.0) * 10))};
    };
    // 2 s and 8 s both get amplitude 50, and 2 s wins because −3 is tried before +3.
    EXPECT_EQ(select_screenshot(scripted(script, 5.0)).seconds, 2.0);

    script.answer = [](double timestamp) { return TimedFrame{timestamp + 0.05, checkerboard(30)}; };
    // The result carries the time reported by the frame, 5.05, not the requested 5.0.
    EXPECT_EQ(select_screenshot(scripted(script, 5.0)).seconds, 5.05);
    script.answer = [](double timestamp) {
        return TimedFrame{timestamp, timestamp == 5.0 ? flat(128) : checkerboard(30)};
    };
    EXPECT_EQ(select_screenshot(scripted(script, 5.0)).seconds, 3.5);
}

TEST(SelectScreenshot, FramesNearUsedMomentsCountHalf) {
    ScriptedReader script;
    // Relative scores: the target's frame 1.0, the one 1.5 s later 0.64, the one 3 s earlier 0.41.
    script.answer = [](double timestamp) {
        if (timestamp == 5.0) return TimedFrame{timestamp, checkerboard(50)};
        if (timestamp == 6.5) return TimedFrame{timestamp, checkerboard(40)};
        if (timestamp == 2.0) return TimedFrame{timestamp, checkerboard(32)};
        return TimedFrame{timestamp, flat(0)};
    };
    struct Case {
        const char* name;
        std::vector<double> used;
        double chosen;
    };
    // The raw scores are 20000 at 5 s, 12800 at 6.5 s and 8192 at 2 s. A used moment at 3.1 halves
    // the target to 10000, so 6.5 s wins. With 4.5 and 5.5 used, halving the target twice would
    // leave 5000 and let 2 s win; halving once keeps it ahead.
    const Case cases[] = {
        {"nothing used", {}, 5.0},
        {"used 1.9 s before the target", {3.1}, 6.5},
        {"used exactly 2 s away is not near", {3.0}, 5.0},
        {"near both: both halved", {5.5}, 5.0},
        {"two used moments near one frame halve it once", {4.5, 5.5}, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenshotRequest request = scripted(script, 5.0);
        request.used_timestamps = c.used;
        EXPECT_EQ(select_screenshot(request).seconds, c.chosen);
    }
}

TEST(SelectScreenshot, UnreadableAndUnusableCandidatesAreSkipped) {
    ScriptedReader script;
    script.answer = [](double timestamp) -> TimedFrame {
        // This error type marks one unreadable moment, so the search goes on to the last candidate
        // at 8 s.
        if (timestamp != 8.0) throw ClipwellError("无法在 " + std::to_string(timestamp) + " 秒读取视频帧。");
        return {timestamp, checkerboard(30, 8, 12)};
    };
    ScreenshotRequest request = scripted(script, 5.0);
    request.crop_bottom = 0.25;
    const TimedFrame chosen = select_screenshot(request);
    EXPECT_EQ(chosen.seconds, 8.0);
    // Cropping a quarter off 12 rows leaves 9, which shows that the returned frame is the cropped
    // one.
    EXPECT_EQ(chosen.frame.height, 9);

    script.answer = [](double timestamp) { return TimedFrame{timestamp, flat(3)}; };
    // 12.25 is exact in binary and rounds half to even, giving 12.2; 0.35 is stored slightly below
    // its decimal value and gives 0.3. The 20 s duration keeps the first target inside the clip.
    EXPECT_EQ(error_text([&] { select_screenshot(scripted(script, 12.25, 20.0)); }),
              "12.2 秒附近没有可用的清晰画面。");
    EXPECT_EQ(error_text([&] { select_screenshot(scripted(script, 0.35)); }),
              "0.3 秒附近没有可用的清晰画面。");
}

TEST(SelectScreenshot, CancellationAndForeignErrorsAreNotSkipped) {
    ScriptedReader script;
    script.answer = [](double) -> TimedFrame { throw DownloadCancelled(); };
    EXPECT_THROW(select_screenshot(scripted(script, 5.0)), DownloadCancelled);
    // One request shows that cancellation ended the search at the first candidate instead of
    // moving on to the next.
    EXPECT_EQ(script.requested.size(), 1u);

    script.answer = [](double) -> TimedFrame { throw std::logic_error("bug"); };
    EXPECT_THROW(select_screenshot(scripted(script, 5.0)), std::logic_error);

    int checks = 0;
    script.answer = [](double timestamp) { return TimedFrame{timestamp, checkerboard(30)}; };
    ScreenshotRequest request = scripted(script, 5.0);
    // The first two checks return false and the third returns true, so the search must poll at
    // least three times in one run, not just at its start.
    request.cancel_check = [&] { return ++checks > 2; };
    EXPECT_THROW(select_screenshot(request), DownloadCancelled);
}

}  // namespace
}  // namespace clipwell
