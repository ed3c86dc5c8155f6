#pragma once

#include <cstdint>
#include <string>

namespace reelnote {

// Nearest whole number, halves to the even neighbour (2.5 → 2, 3.5 → 4).
std::int64_t round_half_even(double value);

// Shortest text that reads back as the same double, always with a digit after the point in plain notation
// ("95.0", "95.4", "0.1"); very large or small magnitudes use an exponent ("1e+16", "1e-05").
std::string format_float(double value);

// Fixed notation with `decimals` digits after the point, the exact binary value rounded half to even
// (format_fixed(0.25, 1) == "0.2", format_fixed(2.0, 1) == "2.0").
std::string format_fixed(double value, int decimals);

}  // namespace reelnote
