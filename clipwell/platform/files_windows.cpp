/*
 * Carries out the platform layer's file work through Win32 calls: writing, reading, syncing and
 * replacing files, and making or checking files and folders meant for the current user alone. The
 * privacy functions share one notion of "this user", the SIDs in the process token:
 * OwnerOnlySecurity builds a DACL from the account's SID, and is_owner_only compares an existing
 * owner and DACL with those SIDs. Reading a private file or making a private folder checks first
 * and replaces the DACL when the check says no. Most failures are thrown with the operation and
 * path, but open_c_file returns null and owned_by_current_user answers false.
 */
#include "clipwell/platform/files.h"

#include <chrono>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "clipwell/platform/path_text.h"
#include "clipwell/platform/windows_support.h"
// after windows.h, which it needs
#include <aclapi.h>

namespace clipwell::platform {

namespace {

using windows::UniqueHandle;

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Call this directly after the failed call, since another Windows call in between may overwrite
// the thread's last error.
[[noreturn]] void throw_last(const std::string& operation, const std::filesystem::path& path) {
    windows::throw_error(::GetLastError(), operation, path);
}

// A SID of this process's token: TokenUser (the account) or TokenOwner (whom new objects belong to; for an
// elevated administrator that is the Administrators group).
std::vector<unsigned char> token_sid(TOKEN_INFORMATION_CLASS which) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const UniqueHandle owner(token);
    // The first call has no buffer and is expected to fail; it only reports the size needed. If
    // size is still 0 afterwards, the token could not be queried and the result is empty.
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<unsigned char> information(size);
    if (size == 0 || !::GetTokenInformation(token, which, information.data(), size, &size)) return {};
    const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                                        : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
    // The SID found above points into `information`, which dies with this function, so its bytes
    // are copied into a vector of their own.
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

std::vector<unsigned char> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    // Goes in as the room available and comes back as the length used, to which the vector is then
    // cut.
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

// The lookup runs once per process and its result is kept, even an empty one, which makes each
// later call throw as well. No caller therefore ever builds or compares with an empty SID.
const std::vector<unsigned char>& current_user_sid() {
    static const std::vector<unsigned char> sid = token_sid(TokenUser);
    if (sid.empty()) throw OsError(windows::error_from(ERROR_NO_TOKEN), "GetTokenInformation");
    return sid;
}

// The system itself and the machine's administrators may use every file whatever its DACL says (they can take
// ownership); entries for them take nothing away from "only this user". OpenSSH for Windows judges private
// keys the same way, and wine reports SYSTEM on every file.
bool is_system_or_administrators(PSID sid) {
    // If one of these SIDs cannot be made, its vector stays empty and matches nothing, so the
    // check becomes stricter rather than looser.
    static const std::vector<unsigned char> system = well_known_sid(WinLocalSystemSid);
    static const std::vector<unsigned char> administrators = well_known_sid(WinBuiltinAdministratorsSid);
    return (!system.empty() && ::EqualSid(sid, const_cast<unsigned char*>(system.data()))) ||
           (!administrators.empty() && ::EqualSid(sid, const_cast<unsigned char*>(administrators.data())));
}

// Both SIDs count because files made by an elevated administrator may belong to the Administrators
// group instead of the account. A null or malformed SID is turned away before EqualSid, which
// needs valid ones. Throws when the account's SID is unknown, whereas a missing default owner
// merely drops the second comparison.
bool is_current_user_or_owner(PSID sid) {
    static const std::vector<unsigned char> default_owner = token_sid(TokenOwner);
    if (sid == nullptr || !::IsValidSid(sid)) return false;
    const std::vector<unsigned char>& user = current_user_sid();
    return ::EqualSid(sid, const_cast<unsigned char*>(user.data())) ||
           (!default_owner.empty() && ::EqualSid(sid, const_cast<unsigned char*>(default_owner.data())));
}

// A protected DACL with one entry: full access for the current user, inherited by what a folder will hold.
// Protected, so that nothing the parent folder grants flows in.
struct OwnerOnlySecurity {
    // Backing store for the ACL. `descriptor` points into it and `attributes` points to
    // `descriptor`, so the object must stay alive and in place while Windows uses either one; a
    // copy would still point into the original, hence the deleted copy operations.
    std::vector<unsigned char> acl_memory;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};

    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    OwnerOnlySecurity() {
        const std::vector<unsigned char>& sid = current_user_sid();
        // ACCESS_ALLOWED_ACE already contains the first four bytes of the SID (SidStart), so this
        // leaves four bytes to spare. A 28-byte SID gives 8 + 12 + 28 = 48 bytes.
        const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(sid.size());
        acl_memory.resize(size);
        ACL* acl = this->acl();
        // The order matters: the ACL must be initialised before an entry is added, and the
        // descriptor before a DACL is attached. The descriptor keeps only a pointer to the ACL.
        // The chain stops at the first failure, so GetLastError below belongs to that call.
        if (!::InitializeAcl(acl, size, ACL_REVISION) ||
            !::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                     GENERIC_ALL, const_cast<unsigned char*>(sid.data())) ||
            !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            windows::throw_error(::GetLastError(), "owner-only security descriptor");
        }
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
    }

    ACL* acl() { return reinterpret_cast<ACL*>(acl_memory.data()); }
};

// Opens the file or folder itself (a link is not followed) to read its security.
UniqueHandle open_for_security(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. READ_CONTROL asks for the
    // security information only, not for the contents.
    const HANDLE handle = ::CreateFileW(
        path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null; it is mapped to null
    // so that the caller can simply test the handle.
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// `owner` and `dacl` point into the memory that `descriptor` holds and must not be used after it
// is freed.
struct Security {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    std::unique_ptr<void, windows::LocalFreer> descriptor;
};

Security read_security(const std::filesystem::path& path, SECURITY_INFORMATION what) {
    const UniqueHandle handle = open_for_security(path);
    if (!handle) throw_last("open", path);
    Security security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, what, &security.owner, nullptr,
                                           &security.dacl, nullptr, &descriptor);
    // GetSecurityInfo returns its error code instead of setting the last error, so throw_last
    // would report the wrong one here.
    if (result != ERROR_SUCCESS) windows::throw_error(result, "GetSecurityInfo", path);
    security.descriptor.reset(descriptor);
    return security;
}

// Repeats WriteFile until everything is written, as one call may take less than asked. Without
// `position` the data goes to the handle's file pointer; with it, to the given offset, which is
// moved along after each chunk.
void write_all(HANDLE file, const char* data, std::size_t size, const std::filesystem::path& path,
               OVERLAPPED* position = nullptr) {
    while (size > 0) {
        // WriteFile takes a 32-bit length, so larger data is split: 2.5 GiB goes out as 1 GiB, 1
        // GiB and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, position)) throw_last("write", path);
        data += written;
        size -= written;
        if (position) {
            // The offset is kept in two 32-bit halves, so the sum is made in 64 bits to carry
            // over. Offset 0xFFFFFFF0 plus 0x20 written becomes OffsetHigh 1 and Offset 0x10.
            ULARGE_INTEGER offset{};
            offset.LowPart = position->Offset;
            offset.HighPart = position->OffsetHigh;
            offset.QuadPart += written;
            position->Offset = offset.LowPart;
            position->OffsetHigh = offset.HighPart;
        }
    }
}

std::string random_name_part() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string part;
    // The size of `letters` includes the closing zero; subtracting 1 keeps the index within the 36
    // characters, 0 to 35.
    for (int i = 0; i < 12; ++i) part += letters[random() % (sizeof letters - 1)];
    return part;
}

}  // namespace

WritableFile::WritableFile(const std::filesystem::path& path, FileCreation creation, FileAccess access)
    : path_(path), handle_(-1) {
    // Declared outside the `if` because CreateFileW reads the descriptor through the pointer it is
    // given. Left empty for other access, in which case the new file gets the default security.
    std::optional<OwnerOnlySecurity> security;
    if (access == FileAccess::owner_only) security.emplace();
    const HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        security ? &security->attributes : nullptr,
        creation == FileCreation::exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_last("open", path);
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

// Closes only what close() has not closed already, and ignores a failure because a destructor
// should not throw. Call close() to learn of one.
WritableFile::~WritableFile() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

void WritableFile::write(std::string_view bytes) {
    write_all(as_handle(handle_), bytes.data(), bytes.size(), path_);
}

void WritableFile::write_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    // A write at an offset moves a synchronous handle's file pointer; put it back so that write() goes on at
    // the end as it would after pwrite.
    LARGE_INTEGER current{};
    if (!::SetFilePointerEx(as_handle(handle_), LARGE_INTEGER{}, &current, FILE_CURRENT))
        throw_last("seek", path_);
    // The offset is split into halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    write_all(as_handle(handle_), reinterpret_cast<const char*>(data), size, path_, &position);
    if (!::SetFilePointerEx(as_handle(handle_), current, nullptr, FILE_BEGIN)) throw_last("seek", path_);
}

// A no-op on Windows; flushing is left to sync().
void WritableFile::start_write_back(std::uint64_t, std::uint64_t) noexcept {}

void WritableFile::sync() {
    if (!::FlushFileBuffers(as_handle(handle_))) throw_last("FlushFileBuffers", path_);
}

void WritableFile::close() {
    const HANDLE file = as_handle(handle_);
    // Cleared before CloseHandle, so that the destructor does not close the handle a second time
    // when this throws.
    handle_ = -1;
    if (!::CloseHandle(file)) throw_last("close", path_);
}

// Returns null on failure, as fopen does, instead of throwing. The wide call passes the path on in
// its native form, without a conversion to the code page.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    return ::_wfopen(path.c_str(), windows::to_wide(mode).c_str());
}

std::string read_whole_file(const std::filesystem::path& path) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last("open", path);
    const UniqueHandle file(handle);
    std::string content;
    LARGE_INTEGER size{};
    // The size only saves reallocations. A failed query or a size of 0 is no error: the loop reads
    // until ReadFile delivers 0 bytes, so a file that grows or shrinks meanwhile is still read to
    // its end.
    if (::GetFileSizeEx(handle, &size) && size.QuadPart > 0)
        content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    DWORD got = 0;
    do {
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) throw_last("read", path);
        content.append(buffer, got);
    } while (got > 0);
    return content;
}

void sync_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs a handle with write access.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last("open", path);
    const UniqueHandle file(handle);
    if (!::FlushFileBuffers(handle)) throw_last("FlushFileBuffers", path);
}

// MOVEFILE_WRITE_THROUGH already makes the move durable.
void sync_directory(const std::filesystem::path&) noexcept {}

// Moves `source` over `target`, retrying while the target seems to be in use. Copying is not
// allowed for in the flags, so both must be on the same volume.
void replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    // A virus scanner, an indexer or a viewer may hold the target open for a moment; a spreadsheet program
    // holds it as long as the user keeps it open. Only the first kind is waited out.
    constexpr int ATTEMPTS = 20;
    constexpr auto PAUSE = std::chrono::milliseconds(50);
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // No pause before the first attempt: 20 attempts have 19 pauses between them, so a file
        // that stays locked is given up after about 950 ms.
        if (attempt > 0) std::this_thread::sleep_for(PAUSE);
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return;
        }
        error = ::GetLastError();
        // Other errors, such as a missing source, will not pass by waiting and end the loop at
        // once.
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
    }
    // Both mean that another program keeps the file; callers recognise the access-denied error
    // (std::errc::permission_denied) and tell the user to close that program.
    if (error == ERROR_SHARING_VIOLATION) error = ERROR_ACCESS_DENIED;
    windows::throw_error(error, "replace", target);
}

// The steps go from the kind of file to its rights and then its size, so nothing is read before
// links, folders and devices are refused and the DACL is narrowed. A file of exactly `max_bytes`
// is accepted, one byte more is an error.
std::string read_private_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // The reparse point itself is opened, never what it names; WRITE_DAC so the rights change on this handle.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL | WRITE_DAC,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last("open", path);
    const UniqueHandle file(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) throw_last("stat", path);
    // Any reparse point is refused, with the error that a POSIX open with O_NOFOLLOW gives for a
    // link.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw OsError(std::make_error_code(std::errc::too_many_symbolic_link_levels), "open", path);
    if (::GetFileType(handle) != FILE_TYPE_DISK || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw OsError(std::make_error_code(std::errc::invalid_argument), "open", path);
    if (!is_owner_only(path)) {
        OwnerOnlySecurity security;
        // The call receives the bare ACL and not the descriptor with its protected bit, so
        // PROTECTED_DACL_SECURITY_INFORMATION must be named here to keep the parent's entries out.
        const DWORD result = ::SetSecurityInfo(
            handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
            nullptr, security.acl(), nullptr);
        if (result != ERROR_SUCCESS) windows::throw_error(result, "SetSecurityInfo", path);
    }
    const auto too_large = [&] {
        return OsError(std::make_error_code(std::errc::file_too_large), "read", path);
    };
    const std::uint64_t size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    // Refuses a file already too large before reading any of it. The check in the loop covers one
    // that grows afterwards, so `content` never exceeds the limit by more than one buffer.
    if (size > max_bytes) throw too_large();
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    do {
        if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) throw_last("read", path);
        content.append(buffer, got);
        if (content.size() > max_bytes) throw too_large();
    } while (got > 0);
    return content;
}

// Only the last folder is restricted; missing parents are created with ordinary rights. A new
// folder has its DACL from the moment it exists, while one already there is changed only if it
// fails is_owner_only.
void make_private_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder.parent_path());
    OwnerOnlySecurity security;
    if (::CreateDirectoryW(folder.c_str(), &security.attributes)) return;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw_last("CreateDirectory", folder);
    if (!is_owner_only(folder)) make_owner_only(folder);
}

void make_owner_only(const std::filesystem::path& path) {
    OwnerOnlySecurity security;
    // The API takes a non-const string, so it is given a copy of the name.
    std::wstring name = path.native();
    const DWORD result = ::SetNamedSecurityInfoW(
        name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
        nullptr, security.acl(), nullptr);
    if (result != ERROR_SUCCESS) windows::throw_error(result, "SetNamedSecurityInfo", path);
}

// True when the owner is this user and each allowing entry that applies here names this user, the
// system or the administrators. User plus SYSTEM passes; one more entry that lets Everyone read
// fails. A DACL without entries passes, as it grants nothing to anybody. What cannot be
// interpreted counts as not private, but a failure to read the security throws.
bool is_owner_only(const std::filesystem::path& path) {
    const auto security = read_security(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    // A null DACL grants everyone everything.
    if (!is_current_user_or_owner(security.owner) || security.dacl == nullptr) return false;
    ACL_SIZE_INFORMATION information{};
    if (!::GetAclInformation(security.dacl, &information, sizeof information, AclSizeInformation))
        return false;
    for (DWORD index = 0; index < information.AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(security.dacl, index, &entry)) return false;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        // A denying entry only takes rights away, so whom it names does not matter.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        // Other kinds of entry are laid out differently, so the cast below holds only for this
        // type.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        // An entry only for what a folder will hold grants nothing on the folder itself.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Mask == 0) continue;
        // SidStart is the first part of the SID, which continues beyond the end of the struct.
        const PSID grantee = reinterpret_cast<PSID>(&allowed->SidStart);
        if (!is_current_user_or_owner(grantee) && !is_system_or_administrators(grantee)) return false;
    }
    return true;
}

bool owned_by_current_user(const std::filesystem::path& path) noexcept {
    try {
        // The temporary Security lives until the end of this full expression, so the owner pointer
        // is still valid during the comparison.
        return is_current_user_or_owner(read_security(path, OWNER_SECURITY_INFORMATION).owner);
    } catch (...) {
        return false;
    }
}

std::filesystem::path make_private_temp_dir(std::string_view prefix) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    // On success the length excludes the closing zero; when the buffer is too small it is the size
    // required, hence the upper check.
    if (length == 0 || length > MAX_PATH) windows::throw_error(::GetLastError(), "GetTempPath");
    const std::filesystem::path base(std::wstring(temp, length));
    OwnerOnlySecurity security;
    for (int attempt = 0;; ++attempt) {
        const std::filesystem::path candidate =
            base / path_from_utf8(std::string(prefix) + random_name_part());
        // CreateDirectoryW fails when the name is taken, so the folder returned is one that this
        // call made, with the owner-only DACL from the start.
        if (::CreateDirectoryW(candidate.c_str(), &security.attributes)) return candidate;
        const DWORD error = ::GetLastError();
        // Only a taken name is worth another try; after 101 candidates (0 to 100) that error is
        // thrown too.
        if (error != ERROR_ALREADY_EXISTS || attempt == 100)
            windows::throw_error(error, "CreateDirectory", candidate);
    }
}

}  // namespace clipwell::platform
