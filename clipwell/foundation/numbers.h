#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers that a file or a written text holds are read and written with std::from_chars / std::to_chars only,
// never through the C locale: a desktop start adopts the user's locale, and a comma decimal mark there would
// cut "1.5" to 1 or write "1,5" into an SRT or JSON file.
namespace clipwell {

// The whole text as a whole number in `base`, with an optional leading "+" or "-"; absent when anything else
// is in the text or the value lies outside the 64-bit range.
std::optional<std::int64_t> parse_int64(std::string_view text, int base = 10);

// The whole text as a decimal floating-point number ("1.5", "-2e3", ".5", "5.", "+1"); absent when anything
// else is in the text (hexadecimal, "inf" and "nan" included). Magnitudes beyond the double range read as
// infinity, tiny ones as zero, as strtod reads them.
std::optional<double> parse_double(std::string_view text);

// Nearest whole number, halves to the even neighbour (2.5 → 2, 3.5 → 4).
std::int64_t round_half_even(double value);

// Shortest text that reads back as the same double, always with a digit after the point in plain notation
// ("95.0", "95.4", "0.1"); very large or small magnitudes use an exponent ("1e+16", "1e-05").
std::string format_float(double value);

// Fixed notation with `decimals` digits after the point, the exact binary value rounded half to even
// (format_fixed(0.25, 1) == "0.2", format_fixed(2.0, 1) == "2.0").
std::string format_fixed(double value, int decimals);

}  // namespace clipwell
