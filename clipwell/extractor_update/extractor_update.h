#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "clipwell/extractor_update/release_host.h"
#include "clipwell/extractor_update/release_signature.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/net/file_download.h"

// Keeps the program's own copy of the extractor current: fetches the newest release for this system, checks
// it (SHA-256 against the release's SHA2-256SUMS, that file's signature against the pinned key, the new file
// answering --version with the release's version), and only then puts it in place in one step, keeping the
// copy it replaces for one restore. Only ever on the user's word: nothing here runs by itself.
namespace clipwell {

// The release's file for this system: the zipapp "yt-dlp" (runs on the system's Python 3.9 or later) or
// "yt-dlp.exe".
inline constexpr std::uint64_t EXTRACTOR_DOWNLOAD_MAX_BYTES = std::uint64_t{128} << 20;
inline constexpr std::uint64_t CHECKSUMS_MAX_BYTES = std::uint64_t{1} << 20;
inline constexpr const char* CHECKSUMS_FILE_NAME = "SHA2-256SUMS";
inline constexpr const char* CHECKSUMS_SIGNATURE_FILE_NAME = "SHA2-256SUMS.sig";

struct ExtractorUpdateRequest {
    ReleaseHost host;
    TrustedKey key;
    std::filesystem::path directory;  // the own copy's folder (own_extractor_directory())
    CancellationCheck cancel_check{};
    std::function<void(const std::string& stage)> on_stage{};  // one Chinese line per step
    TransferProgressCallback progress{};                       // of the extractor file's download
};

struct ExtractorUpdateResult {
    std::string version;
    std::filesystem::path executable;
    bool already_current = false;  // the own copy already was this release; nothing was changed
};

// Raises ClipwellError "更新下载组件失败：<what failed>。…" for every failed step, leaving the working copy
// as it was, and DownloadCancelled on cancellation. A cut download stays in the folder for the next attempt
// to resume.
ExtractorUpdateResult update_extractor(const ExtractorUpdateRequest& request);

// The copy that the last update replaced, when there is one.
std::filesystem::path previous_extractor_path(const std::filesystem::path& directory);
bool has_previous_extractor(const std::filesystem::path& directory);

// Puts the previous copy back in place of the current one (once: the previous copy is used up). Returns its
// version. Raises ClipwellError when there is none or it does not run.
std::string restore_previous_extractor(const std::filesystem::path& directory);

}  // namespace clipwell
