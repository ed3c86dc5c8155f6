#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace clipwell {

// One decoded picture as packed 8-bit RGB, rows from top to bottom without padding: the pixel at (row,
// column) starts at byte (row × width + column) × 3.
struct RgbFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t row_bytes() const { return static_cast<std::size_t>(width) * 3; }
    bool operator==(const RgbFrame&) const = default;
};

// A frame with its presentation time in seconds.
struct TimedFrame {
    double seconds = 0.0;
    RgbFrame frame;
};

}  // namespace clipwell
