/*
 * Works on packed RGB frames in two independent steps: one copies the upper rows into a new frame,
 * the other reduces a frame to a single sharpness number or refuses it. Neither calls the other or
 * keeps state, so a caller that wants the bottom band left out of the score has to crop first.
 * Scoring converts the pixels to luminance once, tests brightness and flatness on that, and
 * measures neighbour differences only for frames that pass.
 */
#include "clipwell/articles/frame_quality.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "clipwell/foundation/numbers.h"

namespace clipwell {

RgbFrame crop_screenshot(const RgbFrame& frame, double crop_bottom) {
    const std::int64_t rounded = round_half_even(static_cast<double>(frame.height) * (1.0 - crop_bottom));
    // The limit by the frame's height is applied last, so a frame without rows keeps 0 rather than
    // 1, and a negative crop_bottom cannot reach past the pixels. With height 1080 and crop_bottom
    // 0.15, 918 rows stay.
    const int kept =
        static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(1, rounded), frame.height));
    RgbFrame cropped{frame.width, kept, {}};
    cropped.pixels.assign(frame.pixels.begin(),
                          frame.pixels.begin() + static_cast<std::ptrdiff_t>(frame.row_bytes() * kept));
    return cropped;
}

namespace {

// Mean and population variance in two passes, which keeps the variance exact enough for flat frames where
// the one-pass formula would cancel away.
struct Spread {
    double sum = 0.0;
    // Squared distances from the mean of the differences, so the sums must be complete before this
    // is filled.
    double squares = 0.0;
};

}  // namespace

std::optional<double> frame_quality(const RgbFrame& frame) {
    const std::size_t width = static_cast<std::size_t>(frame.width);
    const std::size_t height = static_cast<std::size_t>(frame.height);
    // Also keeps both divisors further down above zero.
    if (width < 2 || height < 2) return std::nullopt;
    const std::size_t count = width * height;

    std::vector<double> luminance(count);
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* pixel = frame.pixels.data() + i * 3;
        luminance[i] = 0.2126 * pixel[0] + 0.7152 * pixel[1] + 0.0722 * pixel[2];
        sum += luminance[i];
    }
    const double mean = sum / static_cast<double>(count);
    double deviations = 0.0;
    for (const double value : luminance) deviations += (value - mean) * (value - mean);
    const double deviation = std::sqrt(deviations / static_cast<double>(count));
    // The limits themselves still pass: a mean of exactly 15 is accepted.
    if (mean < MIN_MEAN_LUMINANCE || mean > MAX_MEAN_LUMINANCE || deviation < MIN_LUMINANCE_DEVIATION) {
        return std::nullopt;
    }

    auto horizontal = [&](std::size_t row, std::size_t column) {
        return luminance[row * width + column + 1] - luminance[row * width + column];
    };
    auto vertical = [&](std::size_t row, std::size_t column) {
        return luminance[(row + 1) * width + column] - luminance[row * width + column];
    };
    Spread across;
    Spread down;
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t column = 0; column < width; ++column) {
            if (column + 1 < width) across.sum += horizontal(row, column);
            if (row + 1 < height) down.sum += vertical(row, column);
        }
    }
    // A 4 × 3 frame has 3 × 3 = 9 horizontal and 2 × 4 = 8 vertical differences.
    const double across_count = static_cast<double>(height * (width - 1));
    const double down_count = static_cast<double>((height - 1) * width);
    const double across_mean = across.sum / across_count;
    const double down_mean = down.sum / down_count;
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t column = 0; column < width; ++column) {
            if (column + 1 < width) {
                const double d = horizontal(row, column) - across_mean;
                across.squares += d * d;
            }
            if (row + 1 < height) {
                const double d = vertical(row, column) - down_mean;
                down.squares += d * d;
            }
        }
    }
    // An even brightness ramp scores about 0 although it is not flat, because all its differences
    // equal their mean.
    return across.squares / across_count + down.squares / down_count;
}

}  // namespace clipwell
