#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What every harness shares. A harness catches ClipwellError (the program's answer to bad outside input) and
// only the errors its parser documents as its own; any other exception leaves LLVMFuzzerTestOneInput, ends
// the process and so counts as a finding, like a crash, a leak or a time-out.
namespace clipwell::fuzz {

inline std::string input_text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input cut at NUL bytes into at most `count` parts (the last keeps the rest), so one input can carry
// several answers: a detail and its pages, a config file and its .env.
inline std::vector<std::string> input_parts(std::string_view text, std::size_t count) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < count) {
        const auto end = text.find('\0');
        if (end == std::string_view::npos) break;
        parts.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    parts.emplace_back(text);
    return parts;
}

// A private directory for harnesses that read files, made once per process and removed at exit.
const std::filesystem::path& scratch_directory();

}  // namespace clipwell::fuzz
