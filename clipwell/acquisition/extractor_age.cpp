/*
 * Turns the release date in an extractor's version string into an age in local calendar days, and
 * that age into advice to update. The current hint asks for the chosen extractor's version first,
 * then its age, and gives up as soon as either is absent. Detection later works on the message
 * text alone.
 */
#include "clipwell/acquisition/extractor_age.h"

#include <charconv>

#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/platform/calendar.h"

namespace clipwell {

namespace {

// Shared by the hint's builder and its detector, so a change of wording here keeps the two
// matching.
constexpr const char* UPDATE_BUTTON_QUOTED = "“更新下载组件”";

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
long long days_from_civil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // Months count from March, which puts the leap day last in the year. 2025-01-15 becomes month
    // 10 of 2024: (153 * 10 + 2) / 5 + 15 - 1 = 320.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

std::optional<unsigned> number_at(const std::string& text, std::size_t from, std::size_t digits) {
    if (from + digits > text.size()) return std::nullopt;
    unsigned value = 0;
    const char* begin = text.data() + from;
    const auto [end, error] = std::from_chars(begin, begin + digits, value);
    // from_chars stops quietly at the first non-digit, so "1." would pass as 1 without the end
    // check.
    if (error != std::errc() || end != begin + digits) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> extractor_age_days(const std::string& version, std::time_t now) {
    // YYYY.MM.DD, perhaps followed by ".build" of a nightly release.
    if (version.size() < 10 || version[4] != '.' || version[7] != '.') return std::nullopt;
    if (version.size() > 10 && version[10] != '.') return std::nullopt;
    const auto year = number_at(version, 0, 4);
    const auto month = number_at(version, 5, 2);
    const auto day = number_at(version, 8, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    const std::tm today = platform::local_time(now);
    // Subtracting day numbers ignores the time of day; a release dated after today gives a
    // negative age.
    const long long days = days_from_civil(today.tm_year + 1900LL, static_cast<unsigned>(today.tm_mon + 1),
                                           static_cast<unsigned>(today.tm_mday)) -
                           days_from_civil(*year, *month, *day);
    return static_cast<int>(days);
}

std::string old_extractor_hint(const std::string& version, int days) {
    return "下载组件版本 " + version + " 已有 " + std::to_string(days) + " 天未更新，可在设置中点击" +
           UPDATE_BUTTON_QUOTED + "后重试。";
}

std::optional<std::string> current_old_extractor_hint(std::time_t now) {
    const std::optional<std::string> version = current_extractor_version();
    if (!version) return std::nullopt;
    const std::optional<int> days = extractor_age_days(*version, now);
    // Exactly 60 days gives no hint, 61 does.
    if (!days || *days <= OLD_EXTRACTOR_DAYS) return std::nullopt;
    return old_extractor_hint(*version, *days);
}

bool mentions_extractor_update(const std::string& message) {
    return message.find(UPDATE_BUTTON_QUOTED) != std::string::npos;
}

}  // namespace clipwell
