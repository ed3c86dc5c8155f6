#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths cross every boundary as UTF-8 text; converting explicitly keeps Windows paths with Chinese names
// intact.
namespace clipwell::platform {

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace clipwell::platform
