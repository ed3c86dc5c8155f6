/*
 * Finds the executable's folder through the Linux link /proc/self/exe, and falls back to the
 * working directory when that cannot be read.
 */
#include "reelnote/foundation/program_directory.h"

namespace reelnote {

std::filesystem::path program_directory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::filesystem::current_path(error);
    return executable.parent_path();
}

}  // namespace reelnote
