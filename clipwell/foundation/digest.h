#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace clipwell {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// SHA-256 of a file's content, read in pieces so that a model of gigabytes never sits in memory whole. A file
// that cannot be read digests as far as it could be read, which no published digest matches.
std::string file_sha256_hex(const std::filesystem::path& path);

}  // namespace clipwell
