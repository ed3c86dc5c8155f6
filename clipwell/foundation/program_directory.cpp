/*
 * Locates the program's folder and, one level up, its shipped data: an executable
 * /opt/x/bin/clipwell leads to /opt/x/share/clipwell.
 */
#include "clipwell/foundation/program_directory.h"

#include "clipwell/platform/processes.h"

namespace clipwell {

std::filesystem::path program_directory() {
    if (const auto executable = platform::current_executable()) return executable->parent_path();
    std::error_code error;
    return std::filesystem::current_path(error);
}

std::filesystem::path program_data_directory() {
    return program_directory().parent_path() / "share" / "clipwell";
}

}  // namespace clipwell
