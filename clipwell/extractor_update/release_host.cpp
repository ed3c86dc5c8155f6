/*
 * Turns settings into a release host, and translates between versions, release addresses and
 * checksum lines. Apart from the settings read from the environment, the results depend only on
 * the arguments, and nothing here contacts the network. An update asks for the latest address,
 * reads the version out of the redirect, and then builds file addresses from that version.
 */
#include "clipwell/extractor_update/release_host.h"

#include "clipwell/net/file_download.h"
#include "clipwell/platform/environment.h"

namespace clipwell {

namespace {

// The official host hands release files to its storage hosts.
const std::vector<std::string> OFFICIAL_DOWNLOAD_HOSTS = {"objects.githubusercontent.com",
                                                          "release-assets.githubusercontent.com"};

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and a trailing separator gives a last empty
// piece. Callers must skip what they cannot use.
std::vector<std::string> split_on(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Without slashes or a leading dot, the text stays a single name when it is put into a path or
// URL, so ".." is refused.
bool is_version_text(const std::string& text) {
    if (text.empty() || text.size() > 64 || text.front() == '.') return false;
    return text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._-") ==
           std::string::npos;
}

}  // namespace

ReleaseHost configured_release_host() {
    ReleaseHost host;
    host.base_url = without_trailing_slashes(
        platform::environment_setting(EXTRACTOR_RELEASE_URL_ENV, DEFAULT_EXTRACTOR_RELEASE_URL));
    const std::string hosts = platform::environment_setting(EXTRACTOR_DOWNLOAD_HOSTS_ENV);
    if (!hosts.empty()) {
        for (const std::string& each : split_on(hosts, ',')) {
            std::string name = ascii_lower(each);
            name.erase(0, name.find_first_not_of(' '));
            // For a piece made only of spaces, the line above has already emptied the name; npos +
            // 1 is then 0, and this erase is harmless.
            name.erase(name.find_last_not_of(' ') + 1);
            if (!name.empty()) host.download_hosts.push_back(name);
        }
    } else if (url_host(host.base_url) == url_host(DEFAULT_EXTRACTOR_RELEASE_URL)) {
        // A mirror with no hosts configured gets an empty list, not the official hosts.
        host.download_hosts = OFFICIAL_DOWNLOAD_HOSTS;
    }
    return host;
}

std::string latest_release_url(const ReleaseHost& host) {
    return host.base_url + "/latest";
}

std::string release_file_url(const ReleaseHost& host, const std::string& version,
                             const std::string& file_name) {
    return host.base_url + "/download/" + version + "/" + file_name;
}

std::optional<std::string> version_of_release_address(const std::string& address) {
    std::string path = address.substr(0, address.find_first_of("?#"));
    path = without_trailing_slashes(path);
    // Takes the last "/tag/", whose length is the 5 below. An address ending in "/tag/v1/?a=b" has
    // lost its query and final slash by now and yields "v1".
    const auto tag = path.rfind("/tag/");
    if (tag == std::string::npos) return std::nullopt;
    std::string version = path.substr(tag + 5);
    if (!is_version_text(version)) return std::nullopt;
    return version;
}

std::optional<std::string> listed_sha256(const std::string& sums, const std::string& file_name) {
    for (std::string line : split_on(sums, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto space = line.find(' ');
        // A SHA-256 digest is 64 hex digits, so the first space must be at index 64; other lines
        // are skipped.
        if (space != 64) continue;
        std::string name = line.substr(space);
        name.erase(0, name.find_first_not_of(' '));
        if (!name.empty() && name.front() == '*') name.erase(0, 1);
        // The whole name must match, so "yt-dlp" does not pick up the line for "yt-dlp.exe".
        if (name != file_name) continue;
        const std::string digest = ascii_lower(line.substr(0, 64));
        // A listed file with a malformed digest counts as absent at once; later lines are not
        // tried.
        if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
        return digest;
    }
    return std::nullopt;
}

}  // namespace clipwell
