#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "clipwell/articles/frame_reader.h"
#include "clipwell/foundation/errors.h"

// Choosing the screenshot for one moment: a few frames around it, cropped, the unusable ones dropped, the
// sharpest kept, and frames near moments other images already show counted at half their sharpness.
namespace clipwell {

// Tried in this order around the target moment, in seconds.
inline constexpr std::array<double, 5> SCREENSHOT_OFFSETS = {0.0, -1.5, 1.5, -3.0, 3.0};
// A frame closer than this to a moment already used by another image of the article is penalised ...
inline constexpr double USED_MOMENT_DISTANCE = 2.0;
// ... by this factor on its score.
inline constexpr double USED_MOMENT_PENALTY = 0.5;

struct ScreenshotRequest {
    std::filesystem::path path = {};
    double target = 0.0;
    double crop_bottom = 0.25;  // the fraction of the height cut away at the bottom (the setting's default)
    std::vector<double> used_timestamps = {};
    // Replaces `_read_frame_at` for every candidate. Empty: the candidates are read together from one open of
    // the file (VideoFrames), which gives the same frames.
    FrameReader frame_reader = nullptr;
    // Replaces reading the container's duration.
    std::optional<double> media_duration = std::nullopt;
    CancellationCheck cancel_check = nullptr;
};

// The actual time and the cropped frame of the best candidate. Raises ClipwellError
// "{target:.1f} 秒附近没有可用的清晰画面。" when no candidate is usable, and the duration's failure.
TimedFrame select_screenshot(const ScreenshotRequest& request);

}  // namespace clipwell
