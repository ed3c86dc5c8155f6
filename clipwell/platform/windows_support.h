#pragma once

// What the Windows halves of the platform layer share: UTF-8 <-> UTF-16 at the interface and owners for the
// system's handles. Included only by the *_windows.cpp files.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "clipwell/platform/os_error.h"

namespace clipwell::platform::windows {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
// Empty when null; CreateFileW's INVALID_HANDLE_VALUE is checked before a handle is given to one.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

inline std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

inline std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

inline std::error_code error_from(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

[[noreturn]] inline void throw_error(DWORD code, const std::string& operation,
                                     const std::optional<std::filesystem::path>& path = {}) {
    throw OsError(error_from(code), operation, path);
}

}  // namespace clipwell::platform::windows
