/*
 * Checks the wrappers for environment variables and calendar time. The environment tests set a
 * variable, read it back in this process and then ask a child process what it inherited. The
 * calendar tests use one fixed instant, so UTC fields are compared exactly and local ones only by
 * rules that hold in any time zone.
 */
#include "clipwell/platform/environment.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "clipwell/platform/calendar.h"
#include "platform_child_run.h"

namespace {

using namespace clipwell::platform;

// What the test child reads back from its own environment (its "env" mode).
std::string seen_by_child(const std::string& name) {
    // The child is started after the variable has been set. It prints "=" before a value and
    // "unset" when there is none, so an empty variable and a missing one give different output.
    ChildProcess child(platform_test::child_program(), {"platform_child", "env", name});
    const auto finished = platform_test::run_to_end(child);
    EXPECT_EQ(finished.status.code, 0) << finished.output.err;
    return finished.output.out;
}

TEST(Environment, ChineseValueReadsBackAndReachesAChild) {
    const std::string value = "C:\\Users\\张三\\AppData\\Local 「测试」😀";
    set_environment_variable("CLIPWELL_PLATFORM_TEST_CHINESE", value);
    EXPECT_EQ(environment_variable("CLIPWELL_PLATFORM_TEST_CHINESE"), value);
    EXPECT_EQ(seen_by_child("CLIPWELL_PLATFORM_TEST_CHINESE"), "=" + value + "\n");

    set_environment_variable("CLIPWELL_PLATFORM_TEST_CHINESE", "第二次");
    EXPECT_EQ(environment_variable("CLIPWELL_PLATFORM_TEST_CHINESE"), "第二次");
}

TEST(Environment, EmptyIsPresentAndMissingIsAbsentHereAndInAChild) {
    set_environment_variable("CLIPWELL_PLATFORM_TEST_EMPTY", "");
    EXPECT_EQ(environment_variable("CLIPWELL_PLATFORM_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(seen_by_child("CLIPWELL_PLATFORM_TEST_EMPTY"), "=\n");

    EXPECT_EQ(environment_variable("CLIPWELL_PLATFORM_TEST_NEVER_SET"), std::nullopt);
    EXPECT_EQ(seen_by_child("CLIPWELL_PLATFORM_TEST_NEVER_SET"), "unset\n");
}

TEST(Calendar, UtcTimeOfAFixedInstant) {
    const std::tm utc = utc_time(1'700'000'000);  // 2023-11-14 22:13:20 UTC, a Tuesday
    EXPECT_EQ(utc.tm_year + 1900, 2023);
    EXPECT_EQ(utc.tm_mon + 1, 11);
    EXPECT_EQ(utc.tm_mday, 14);
    EXPECT_EQ(utc.tm_hour, 22);
    EXPECT_EQ(utc.tm_min, 13);
    EXPECT_EQ(utc.tm_sec, 20);
    EXPECT_EQ(utc.tm_wday, 2);
    // tm_yday counts from 0: 14 November 2023 is day 318 of the year.
    EXPECT_EQ(utc.tm_yday, 317);
    EXPECT_EQ(utc.tm_isdst, 0);
}

TEST(Calendar, LocalTimeOfAFixedInstantMapsBackAndLiesAWholeZoneOffsetFromUtc) {
    const std::time_t instant = 1'700'000'000;
    std::tm local = local_time(instant);
    const std::tm utc = utc_time(instant);
    // Whatever zone the machine is in: the local fields name the same instant...
    std::tm copy = local;
    EXPECT_EQ(std::mktime(&copy), instant);
    // ...and differ from UTC by whole quarter hours, at most 14 hours.
    std::tm utc_as_fields = utc;
    // mktime reads both sets of fields as local time, so they need the same daylight-saving flag,
    // or the difference could be an hour off. In a zone at UTC+8 the result is 28800 s, which is
    // 32 quarter hours.
    utc_as_fields.tm_isdst = local.tm_isdst;
    const double offset = std::difftime(std::mktime(&local), std::mktime(&utc_as_fields));
    EXPECT_EQ(static_cast<long long>(offset) % (15 * 60), 0) << offset;
    EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600.0);
}

TEST(Calendar, AnInstantBeyondTheCalendarRaises) {
    // With a 64-bit time_t this lies some 292 billion years ahead, a year that does not fit the
    // int in tm_year.
    EXPECT_THROW(utc_time(std::numeric_limits<std::time_t>::max()), std::runtime_error);
    EXPECT_THROW(local_time(std::numeric_limits<std::time_t>::max()), std::runtime_error);
}

}  // namespace
