/*
 * Picks the log sink and the download size to use when the preferred one is absent.
 */
#include "clipwell/foundation/progress.h"

#include <iostream>

namespace clipwell {

LogCallback log_or_print(const LogCallback& log_callback) {
    if (log_callback) return log_callback;
    // std::endl flushes, so each line appears at once even through a pipe.
    return [](const std::string& line) { std::cout << line << std::endl; };
}

std::optional<double> ProgressStatus::expected_total() const {
    if (total_bytes && *total_bytes != 0.0) return total_bytes;
    return total_bytes_estimate;
}

}  // namespace clipwell
