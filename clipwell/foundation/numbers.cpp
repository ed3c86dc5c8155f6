#include "clipwell/foundation/numbers.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace clipwell {

namespace {

// Drops a leading "+", which std::from_chars does not take; a sign after it ("+-1") stays and fails.
std::string_view without_plus(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

// For a decimal text that std::from_chars found out of range: whether its magnitude is too large (rather than
// too small). The decimal exponent of its first significant digit decides; an exponent too long to read is
// large by its sign.
bool decimal_overflows(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    const auto e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    const auto point = mantissa.find('.');
    const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
    long long position = static_cast<long long>(integer_digits);  // digits before the point
    for (const char c : mantissa) {
        if (c == '.') continue;
        if (c != '0') break;
        --position;
    }
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = without_plus(text.substr(e + 1));
        const bool negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.remove_prefix(1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        if (error == std::errc::result_out_of_range) return !negative;
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text, int base) {
    const std::string_view digits = without_plus(text);
    // "+" alone, and "+" before "-", are no numbers; std::from_chars would take the "-" itself.
    if (digits.size() != text.size() && (digits.empty() || digits.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_double(std::string_view text) {
    const std::string_view number = without_plus(text);
    if (number.size() != text.size() && (number.empty() || number.front() == '-')) return std::nullopt;
    // Digits, a point, an exponent and signs only: std::from_chars would also take "inf" and "nan".
    if (number.find_first_of("0123456789") == std::string_view::npos ||
        number.find_first_not_of("0123456789.eE+-") != std::string_view::npos)
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    if (end != number.data() + number.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        const bool negative = number.front() == '-';
        const double magnitude = decimal_overflows(number) ? HUGE_VAL : 0.0;
        return negative ? -magnitude : magnitude;
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::int64_t round_half_even(double value) {
    if (!std::isfinite(value)) throw std::domain_error("cannot round a non-finite number");
    // The default floating-point rounding mode is round-to-nearest-even; nothing in the program changes it.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

std::string format_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double magnitude = std::fabs(value);
    const bool exponent = magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string format_fixed(double value, int decimals) {
    if (!std::isfinite(value)) return format_float(value);
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) throw std::out_of_range("number too long to format");
    return std::string(buffer, result.ptr);
}

}  // namespace clipwell
