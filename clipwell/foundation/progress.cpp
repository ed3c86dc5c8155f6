#include "clipwell/foundation/progress.h"

#include <iostream>

namespace clipwell {

LogCallback log_or_print(const LogCallback& log_callback) {
    if (log_callback) return log_callback;
    return [](const std::string& line) { std::cout << line << std::endl; };
}

ProgressStatus make_progress_status(const std::string& status) {
    ProgressStatus result = ProgressStatus::object();
    result["status"] = status;
    return result;
}

}  // namespace clipwell
