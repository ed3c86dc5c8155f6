/*
 * Finds per-user folders on Windows: home directories, application data folders and the folders
 * that hold browser profiles. Environment variables are read first, and where a known-folder query
 * backs one up, it runs only when the variable is unset or empty. home_directory treats an empty
 * name and the current account's own name alike, and looks up any other account by its SID in the
 * registry. Nothing here checks that a folder exists; an absent optional or an empty list means
 * that no path could be named.
 */
#include "clipwell/platform/user_paths.h"

#include <windows.h>
// after windows.h, which they need
#include <lmcons.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "clipwell/platform/environment.h"
#include "clipwell/platform/windows_support.h"

namespace clipwell::platform {

namespace {

using windows::to_wide;

// SHGetKnownFolderPath hands its string to the caller, who must release it with CoTaskMemFree
// rather than delete or LocalFree.
struct CoTaskMemFreer {
    void operator()(wchar_t* memory) const noexcept { ::CoTaskMemFree(memory); }
};

std::optional<std::filesystem::path> non_empty(std::wstring text) {
    if (text.empty()) return std::nullopt;
    return std::filesystem::path(std::move(text));
}

std::optional<std::filesystem::path> current_user_profile() {
    const std::string home = environment_variable("USERPROFILE").value_or("");
    if (!home.empty()) return std::filesystem::path(to_wide(home));
    wchar_t* folder = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder) == S_OK) {
        // Owned before the text is copied into a path, so the buffer is released even if that copy
        // throws.
        const std::unique_ptr<wchar_t, CoTaskMemFreer> owner(folder);
        return non_empty(folder);
    }
    return std::nullopt;
}

// Ignores case, as Windows account names do: "ADMIN" matches "admin". If the name cannot be read
// the answer is false, and home_directory goes on to the profile list.
bool is_current_user(const std::wstring& user) {
    wchar_t name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    return ::GetUserNameW(name, &size) &&
           ::CompareStringOrdinal(name, -1, user.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Another account's profile folder, as the system's profile list records it under the account's SID.
std::optional<std::filesystem::path> profile_of(const std::wstring& user) {
    // The first lookup passes null buffers and only measures: it fails but fills in both sizes. A
    // SID size still at zero means the name did not resolve. The domain is not used afterwards,
    // but the second call needs a buffer for it.
    DWORD sid_size = 0, domain_size = 0;
    SID_NAME_USE use;
    ::LookupAccountNameW(nullptr, user.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (sid_size == 0) return std::nullopt;
    std::vector<unsigned char> sid(sid_size);
    std::wstring domain(domain_size, L'\0');
    if (!::LookupAccountNameW(nullptr, user.c_str(), sid.data(), &sid_size, domain.data(), &domain_size,
                              &use)) {
        return std::nullopt;
    }
    wchar_t* sid_text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &sid_text)) return std::nullopt;
    const std::unique_ptr<void, windows::LocalFreer> sid_owner(sid_text);
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + std::wstring(sid_text);
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath",
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The size is in bytes and counts the terminator. "C:\Users\dev" has 12 characters, so 26
    // bytes give 26 / 2 + 1 = 14 elements, the last a spare zero that keeps the scan below
    // bounded.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ProfileImagePath",
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value.data(),
                       &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Drops the terminator and the spare zero, which would otherwise become part of the path: 14
    // elements shrink to 12 in the example.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return non_empty(std::move(value));
}

}  // namespace

std::optional<std::filesystem::path> home_directory(const std::string& user) {
    if (user.empty()) return current_user_profile();
    const std::wstring wide_user = to_wide(user);
    if (is_current_user(wide_user)) return current_user_profile();
    return profile_of(wide_user);
}

namespace {

std::optional<std::filesystem::path> folder_of(const char* variable) {
    const std::string value = environment_variable(variable).value_or("");
    if (value.empty()) return std::nullopt;
    return std::filesystem::path(to_wide(value));
}

}  // namespace

std::optional<std::filesystem::path> user_config_directory() {
    return folder_of("APPDATA");
}

// Firefox profiles are looked for under roaming data, the Chromium family under local data, so a
// missing variable affects only the browsers that depend on it. Names must match exactly, in lower
// case; an unknown one gives an empty list.
std::vector<std::filesystem::path> browser_profile_roots(const std::string& browser) {
    const auto local = folder_of("LOCALAPPDATA");
    const auto roaming = folder_of("APPDATA");
    if (browser == "firefox") {
        if (!roaming) return {};
        return {*roaming / L"Mozilla" / L"Firefox" / L"Profiles"};
    }
    if (!local) return {};
    if (browser == "chrome") return {*local / L"Google" / L"Chrome" / L"User Data"};
    if (browser == "edge") return {*local / L"Microsoft" / L"Edge" / L"User Data"};
    if (browser == "brave") return {*local / L"BraveSoftware" / L"Brave-Browser" / L"User Data"};
    return {};
}

// Unlike user_config_directory, this asks the system when the variable is missing or empty.
std::optional<std::filesystem::path> program_user_data_directory() {
    const std::string local = environment_variable("LOCALAPPDATA").value_or("");
    if (!local.empty()) return std::filesystem::path(to_wide(local)) / L"Clipwell";
    wchar_t* folder = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder) == S_OK) {
        const std::unique_ptr<wchar_t, CoTaskMemFreer> owner(folder);
        if (auto path = non_empty(folder)) return *path / L"Clipwell";
    }
    return std::nullopt;
}

}  // namespace clipwell::platform
