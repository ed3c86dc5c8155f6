/*
 * Rounds doubles and renders them as text with std::to_chars, which ignores the locale, so the
 * decimal mark is always a point.
 */
#include "reelnote/foundation/numbers.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace reelnote {

std::int64_t round_half_even(double value) {
    if (!std::isfinite(value)) throw std::domain_error("cannot round a non-finite number");
    // The default floating-point rounding mode is round-to-nearest-even; nothing in the program changes it.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

std::string format_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double magnitude = std::fabs(value);
    // Zero is excluded because it is below 1e-4 and would come out as "0e+00". 0.0001 stays plain,
    // 0.00001 becomes "1e-05".
    const bool exponent = magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Shortest fixed notation writes 95.0 as "95".
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string format_fixed(double value, int decimals) {
    if (!std::isfinite(value)) return format_float(value);
    // The largest double has 309 digits before the point, which leaves room for about 200
    // decimals; more raises out_of_range.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) throw std::out_of_range("number too long to format");
    return std::string(buffer, result.ptr);
}

}  // namespace reelnote
