#pragma once

#include <optional>
#include <string>
#include <vector>

// Where the extractor's releases are read. The layout is that of the extractor's public repository's release
// pages, which a mirror copies: `{base}/latest` redirects to `{base}/tag/{version}`, and the files of a
// release are `{base}/download/{version}/{file}`, which may redirect once more to the host's own download
// host.
namespace clipwell {

// Settings (environment variables), so that a user behind a blocked network can name a mirror:
//   CLIPWELL_EXTRACTOR_RELEASE_URL     the base address (HTTPS)
//   CLIPWELL_EXTRACTOR_DOWNLOAD_HOSTS  hosts, separated by commas, that the base's host may redirect
//   downloads
//                                      to; without it, those of the official host when the base is on it
inline constexpr const char* EXTRACTOR_RELEASE_URL_ENV = "CLIPWELL_EXTRACTOR_RELEASE_URL";
inline constexpr const char* EXTRACTOR_DOWNLOAD_HOSTS_ENV = "CLIPWELL_EXTRACTOR_DOWNLOAD_HOSTS";
inline constexpr const char* DEFAULT_EXTRACTOR_RELEASE_URL = "https://github.com/yt-dlp/yt-dlp/releases";

struct ReleaseHost {
    std::string base_url;                     // without a trailing "/"
    std::vector<std::string> download_hosts;  // besides the base's own host
};

ReleaseHost configured_release_host();

std::string latest_release_url(const ReleaseHost& host);
std::string release_file_url(const ReleaseHost& host, const std::string& version,
                             const std::string& file_name);

// The version a `{base}/tag/{version}` address names; absent for any other address or a version with
// characters outside letters, digits, ".", "_" and "-".
std::optional<std::string> version_of_release_address(const std::string& address);

// The SHA-256 (lower case) that a SHA2-256SUMS text gives for `file_name` ("<hex>  <name>" lines, the name
// perhaps marked binary with "*"); absent when the file is not listed.
std::optional<std::string> listed_sha256(const std::string& sums, const std::string& file_name);

}  // namespace clipwell
