/*
 * Fills a tm on the caller's own stack through the reentrant gmtime_r and localtime_r, so threads
 * share no static buffer; a null result becomes std::runtime_error.
 */
#include "clipwell/platform/calendar.h"

#include <stdexcept>

namespace clipwell::platform {

std::tm utc_time(std::time_t time) {
    std::tm broken_down{};
    if (::gmtime_r(&time, &broken_down) == nullptr) throw std::runtime_error("time out of range for UTC");
    return broken_down;
}

std::tm local_time(std::time_t time) {
    std::tm broken_down{};
    if (::localtime_r(&time, &broken_down) == nullptr)
        throw std::runtime_error("time out of range for local time");
    return broken_down;
}

}  // namespace clipwell::platform
