#pragma once

#include <ctime>

// The broken-down calendar time of an instant, as the thread-safe C library calls fill it.
namespace clipwell::platform {

// `time` in UTC. Raises std::runtime_error for an instant the system cannot represent.
std::tm utc_time(std::time_t time);

// `time` in the local time zone (daylight saving time decided by the system). Raises like utc_time.
std::tm local_time(std::time_t time);

}  // namespace clipwell::platform
