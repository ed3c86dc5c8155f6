#pragma once

#include <filesystem>

namespace clipwell {

// The directory that holds the running program's executable (links resolved), or the current directory when
// the system cannot tell.
std::filesystem::path program_directory();

// The read-only files the program ships (share/clipwell beside the bin folder of its executable), so an
// installed or unpacked tree finds them wherever it lies.
std::filesystem::path program_data_directory();

}  // namespace clipwell
