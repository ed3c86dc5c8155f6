#pragma once

#include <optional>

#include "clipwell/articles/rgb_frame.h"

// Which screenshot candidates are worth showing: a band at the bottom (where subtitles and captions sit) is
// cut away, and frames too dark, too bright or too flat are refused before sharpness decides.
namespace clipwell {

// The top rows of `frame`: height × (1 − crop_bottom) rounded half to even, at least one row, never more than
// the frame has.
RgbFrame crop_screenshot(const RgbFrame& frame, double crop_bottom);

inline constexpr double MIN_MEAN_LUMINANCE = 15.0;
inline constexpr double MAX_MEAN_LUMINANCE = 240.0;
inline constexpr double MIN_LUMINANCE_DEVIATION = 12.0;

// Sharpness of a frame: the population variance of the horizontal plus that of the vertical differences of
// BT.709 luminance. Absent for an unusable frame — mean luminance below 15 or above 240, a population
// standard deviation below 12, or fewer than two rows or columns (no differences to measure in one
// direction).
std::optional<double> frame_quality(const RgbFrame& frame);

}  // namespace clipwell
