#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "clipwell/foundation/errors.h"

// Downloads of files that the program installs: HTTPS only, redirects only to hosts the caller names, a size
// cap, progress with speed and time left, cancellation between short waits, and a partial file that the next
// attempt resumes by range.
namespace clipwell {

struct TransferProgress {
    std::uint64_t received = 0;          // bytes in the partial file, resumed ones included
    std::optional<std::uint64_t> total;  // the whole file, when the server announced it
    double bytes_per_second = 0;         // over this attempt
    std::optional<double> seconds_left;  // when the total and a speed are known
};
using TransferProgressCallback = std::function<void(const TransferProgress&)>;

// "1.2 MB / 3.4 MB，0.8 MB/s，剩余 3 秒" (parts that are unknown are left out).
std::string transfer_progress_text(const TransferProgress& progress);

struct FileDownloadRequest {
    std::string url;  // https only, unless `allow_plain_http`
    // Where the bytes go. Bytes already there are kept and the rest is asked for by range; a server that
    // ignores ranges starts the file anew.
    std::filesystem::path partial;
    std::uint64_t max_bytes = 0;
    // Hosts a redirect may lead to besides the host of `url` itself (a release host's download host).
    std::vector<std::string> redirect_hosts;
    // For a hosting that hands over to storage hosts it does not name (the speech models' hosting): a
    // redirect may lead to any host, still under the rules of scheme.
    bool redirect_to_any_host = false;
    // Plain HTTP as well as HTTPS, for an address the user chose (a model mirror on the local network); the
    // file is then checked by other means.
    bool allow_plain_http = false;
    CancellationCheck cancel_check;
    TransferProgressCallback progress;
};

// What the answers said of the file fetched.
struct FileDownloadResult {
    // The whole file's length as the final answer announced it (for a file that was already whole, as the
    // server's refusal of the range did).
    std::optional<std::uint64_t> total;
    // Every header of every answer, redirects included, in order: names in lower case, values trimmed. A
    // hosting may name the file's size or digest in a redirect's answer.
    std::vector<std::pair<std::string, std::string>> headers;
};

enum class DownloadFailure {
    not_https,         // the address, or a redirect, is not HTTPS (or plain HTTP where that is allowed)
    foreign_redirect,  // a redirect to a host not named in the request
    too_many_redirects,
    too_large,    // over max_bytes
    http_status,  // an answer of 400 or above (status())
    incomplete,   // the connection ended before the announced end; the partial file stays to resume
    transport,    // no connection, a time-out, an untrusted certificate
    write_failed,
};

// A failed download: the text is the Chinese reason, without the address.
class FileDownloadError : public std::runtime_error {
  public:
    FileDownloadError(DownloadFailure failure, const std::string& reason, long status = 0)
        : std::runtime_error(reason), failure_(failure), status_(status) {}
    DownloadFailure failure() const noexcept { return failure_; }
    long status() const noexcept { return status_; }

  private:
    DownloadFailure failure_;
    long status_;
};

// Fetches `request.url` into `request.partial` (appending to what is there). Raises FileDownloadError, or
// DownloadCancelled when the check says so (within a fraction of a second); an exception of the check or of
// the progress callback passes unchanged.
FileDownloadResult download_file(const FileDownloadRequest& request);

// Where a GET of `url` is sent on: the absolute address in the Location of its 3xx answer. Any other answer
// is a FileDownloadError (http_status for one of 400 or above). Same rules as download_file: https only.
std::string redirect_location(const std::string& url, const CancellationCheck& cancel_check);

// The host part of an absolute address, in lower case; empty when it has none.
std::string url_host(const std::string& url);

}  // namespace clipwell
