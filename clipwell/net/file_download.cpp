/*
 * Fetches a file over HTTP into a partial file that a later call can extend, and separately finds
 * out where a redirect points. download_file makes one request per hop: fetch_into_partial fills a
 * fresh Transfer and opens the file, perform drives libcurl, and the callbacks record the answer
 * in the Transfer as it arrives. Since they cannot throw through libcurl, they leave flags and
 * stored exceptions there. After the request these are read in a fixed order: a stop first, then a
 * refused range, then raise_for, then the redirect or the result.
 */
#include "clipwell/net/file_download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "clipwell/foundation/numbers.h"
#include "clipwell/net/curl_handles.h"
#include "clipwell/net/transfer_stop.h"
#include "clipwell/platform/files.h"

namespace fs = std::filesystem;

namespace clipwell {

namespace {

// Counts redirects followed, not requests: download_file sends up to nine requests per attempt,
// and a redirect in the ninth answer is the failure.
constexpr int MAX_REDIRECTS = 8;
// How long one wait for the connection may last before the cancellation check is asked again.
constexpr int CANCELLATION_POLL_MS = 50;
// At most five reports a second, apart from the forced one at the end of a request.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);
// A connection that brings nothing for this long is dead; the next attempt resumes.
constexpr long STALL_SECONDS = 30;
constexpr long CONNECT_TIMEOUT_MS = 20'000;
// A redirect or error page is small; its body is read only to keep the connection in order.
constexpr std::uint64_t NON_FILE_BODY_MAX = 1 << 20;

// Drops the result of fclose, so it serves for early exits; on the normal path fetch_into_partial
// releases the file and checks the close itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<std::FILE, FileCloser>;
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlFreer {
    void operator()(char* text) const { curl_free(text); }
};

// Megabytes are decimal here: 1,500,000 bytes count as 1.5 MB.
std::string size_text(std::uint64_t bytes) {
    return format_fixed(static_cast<double>(bytes) / 1e6, 1) + " MB";
}

// The state of one request, shared with libcurl's callbacks, which never let an exception through.
struct Transfer {
    std::FILE* file = nullptr;  // null: the body is not wanted
    const fs::path* path = nullptr;
    // Bytes in the partial file before this request; set back to 0 when the server sends the whole
    // file instead of the range.
    std::uint64_t resumed = 0;
    // Bytes this request added to the file; a body that is not kept does not count.
    std::uint64_t written = 0;
    std::uint64_t max_bytes = 0;
    long status = 0;
    std::optional<std::uint64_t> total;        // the whole file, from the final answer's headers
    std::optional<std::uint64_t> range_total;  // "Content-Range: bytes */N" of a 416 answer
    bool too_large = false;
    bool write_failed = false;
    TransferStop stop;
    const TransferProgressCallback* progress = nullptr;
    std::vector<std::pair<std::string, std::string>>* headers = nullptr;  // null: not wanted
    // Each hop has its own Transfer, so time spent on earlier redirects does not lower the speed
    // shown.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point reported{};

    // Only a 2xx body is the file; pages that come with redirects and errors are neither stored
    // nor reported as progress.
    bool wanted() const { return status >= 200 && status < 300; }

    // The speed counts only bytes of this request, while the time left covers all that is missing.
    // With 10 MB resumed, 10 MB written in 5 s and a total of 30 MB, the speed is 2 MB/s and 10 MB
    // remain, so 5 s are left.
    void report(bool force) noexcept {
        if (progress == nullptr || !*progress || !wanted()) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - reported < PROGRESS_INTERVAL) return;
        reported = now;
        TransferProgress state;
        state.received = resumed + written;
        state.total = total;
        const double seconds = std::chrono::duration<double>(now - started).count();
        // Early in a transfer a speed means little; the last report covers the whole attempt.
        if (seconds > 0.05 || (force && seconds > 0))
            state.bytes_per_second = static_cast<double>(written) / seconds;
        // The sizes are unsigned: without the last test, a file longer than announced would wrap
        // to a huge remainder.
        if (total && state.bytes_per_second > 0 && *total >= state.received) {
            state.seconds_left = static_cast<double>(*total - state.received) / state.bytes_per_second;
        }
        try {
            (*progress)(state);
        } catch (...) {
            // Kept until perform is over; its callers run raise_if_stopped before they judge the
            // result.
            stop.failure = std::current_exception();
        }
    }
};

// Header lines may carry any bytes: only ASCII rules apply to them (no UTF-8 decoding that could throw inside
// libcurl's callbacks).
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Also removes the CR LF that libcurl leaves at the end of a header line; text of blanks alone
// gives an empty string.
std::string ascii_trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Absent for anything but digits, such as the * of an unknown length. Eighteen digits always fit
// in 64 bits, so stoull cannot overflow.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    const std::string trimmed = ascii_trimmed(text);
    if (trimmed.empty() || trimmed.size() > 18 ||
        trimmed.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(trimmed);
}

// The value of header `name` (lower case) in `line`, or absent.
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    // The size test comes first so that the index stays within the line. The colon right after the
    // name keeps a longer name with the same beginning from matching.
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    if (ascii_lower(line.substr(0, name.size())) != name) return std::nullopt;
    return ascii_trimmed(line.substr(name.size() + 1));
}

// The blank line that closes the headers has no colon and is passed over. The list belongs to the
// caller and gathers lines over all hops of a download.
void keep_header(Transfer& transfer, std::string_view line) noexcept {
    const std::size_t colon = line.find(':');
    if (transfer.headers == nullptr || colon == std::string_view::npos || colon == 0) return;
    try {
        transfer.headers->emplace_back(ascii_lower(line.substr(0, colon)),
                                       ascii_trimmed(line.substr(colon + 1)));
    } catch (...) {
        transfer.stop.failure = std::current_exception();
    }
}

std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    keep_header(*transfer, line);
    // One request may bring several answers, such as an interim 1xx before the final one; each
    // status line clears what the one before it announced.
    if (line.rfind("HTTP/", 0) == 0) {
        const auto space = line.find(' ');
        // In "HTTP/1.1 206 Partial Content" the first space is at 8, so the three characters from
        // 9 give 206.
        transfer->status = space == std::string_view::npos
                               ? 0
                               : static_cast<long>(whole_number(line.substr(space + 1, 3)).value_or(0));
        transfer->total.reset();
        transfer->range_total.reset();
    } else if (const auto range = header_value(line, "content-range")) {
        if (const auto slash = range->rfind('/'); slash != std::string::npos) {
            const auto whole = whole_number(std::string_view(*range).substr(slash + 1));
            if (transfer->wanted())
                transfer->total = whole;
            else
                transfer->range_total = whole;
        }
    } else if (const auto length = header_value(line, "content-length")) {
        const auto value = whole_number(*length);
        // Content-Range names the whole length directly, so it wins in either order: coming first
        // it blocks this branch, coming later it overwrites the sum.
        if (value && transfer->wanted() && !transfer->total) {
            transfer->total = *value + (transfer->status == 206 ? transfer->resumed : 0);
        }
    }
    return size * count;
}

// Returning anything but the number of bytes given makes libcurl end with a write error; the flag
// set beforehand tells raise_for the real cause.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::uint64_t limit =
        transfer->wanted() && transfer->file ? transfer->max_bytes : NON_FILE_BODY_MAX;
    if (transfer->resumed + transfer->written + bytes > limit) {
        transfer->too_large = true;
        return 0;
    }
    if (transfer->wanted() && transfer->file) {
        // The server ignored the range and sends the whole file: it replaces what was there.
        if (transfer->status == 200 && transfer->resumed > 0 && transfer->written == 0) {
            std::error_code error;
            std::fflush(transfer->file);
            // The file is open for appending, so after the cut the next fwrite lands at offset 0
            // without a seek.
            fs::resize_file(*transfer->path, 0, error);
            if (error) {
                transfer->write_failed = true;
                return 0;
            }
            transfer->resumed = 0;
        }
        if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
            transfer->write_failed = true;
            return 0;
        }
        transfer->written += bytes;
    }
    return bytes;
}

// A non-zero return makes libcurl abort the transfer.
int report_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->stop.should_stop()) return 1;
    transfer->report(false);
    return 0;
}

bool is_https(const std::string& url) {
    return ascii_lower(url.substr(0, 8)) == "https://";
}
bool is_http(const std::string& url) {
    return ascii_lower(url.substr(0, 7)) == "http://";
}

// What perform hands back besides the Transfer. The code is CURLE_OK even when the server answers
// with an error status, which raise_for judges separately.
struct Hop {
    CURLcode code = CURLE_OK;
    std::string location;  // the redirect's absolute target
    std::string error_text;
};

// One request, driven through a multi handle so that the cancellation check is asked between short waits
// even while the server sends nothing.
Hop perform(const std::string& url, Transfer& transfer, bool allow_plain_http = false) {
    const CurlEasy easy = make_curl_easy();
    CURL* handle = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allow_plain_http ? "http,https" : "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // each redirect is checked here, then followed
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress callback only when this is 0.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, report_transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // The range goes with every hop (a redirect ignores it); libcurl's own resume would refuse the body of a
    // redirect answer as "no range support".
    CurlSlist headers;
    if (transfer.resumed > 0) {
        // Offsets start at 0, so with 1000 bytes held the first missing one is at offset 1000.
        append_header(headers, "Range: bytes=" + std::to_string(transfer.resumed) + "-");
        // libcurl keeps the pointer and does not copy the list, so `headers` has to live until the
        // transfer is over.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    }
    trust_certificate_authorities(handle);

    CurlMulti multi(curl_multi_init());
    if (!multi) throw std::bad_alloc();
    curl_multi_add_handle(multi.get(), handle);
    Hop hop;
    // Stands when the loop ends without a result, after a stop or a failed multi call, so that
    // such an end is not taken for success.
    hop.code = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (!transfer.stop.should_stop()) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running == 0) {
            int queued = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    hop.code = message->data.result;
            }
            break;
        }
        // Returns early on socket activity; the limit only bounds how late a cancellation is
        // noticed.
        curl_multi_poll(multi.get(), nullptr, 0, CANCELLATION_POLL_MS, nullptr);
    }
    char* location = nullptr;
    // With following switched off, libcurl gives the redirect's target here, already made
    // absolute. The string belongs to the handle, so it is copied before the handle goes.
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        hop.location = location;
    hop.error_text = error_buffer[0] ? error_buffer : curl_easy_strerror(hop.code);
    curl_multi_remove_handle(multi.get(), handle);
    transfer.report(true);
    return hop;
}

// Applied to the first address and again to every redirect target before it is used; the protocol
// list set in perform holds libcurl to the same rule.
void check_scheme(const std::string& url, bool allow_plain_http = false) {
    if (allow_plain_http && is_http(url)) return;
    if (!is_https(url))
        throw FileDownloadError(DownloadFailure::not_https, "只允许通过 HTTPS 下载（" + url + "）");
}

// The next address of a redirect, when it keeps to the schemes and the hosts allowed.
std::string checked_redirect(const Hop& hop, const FileDownloadRequest& request,
                             const std::vector<std::string>& allowed) {
    if (hop.location.empty()) {
        throw FileDownloadError(DownloadFailure::transport, "服务器的重定向没有给出目标地址");
    }
    check_scheme(hop.location, request.allow_plain_http);
    const std::string host = url_host(hop.location);
    // url_host gives lower case and the comparison is exact, so the names in redirect_hosts have
    // to be in lower case too.
    if (!request.redirect_to_any_host && std::find(allowed.begin(), allowed.end(), host) == allowed.end()) {
        throw FileDownloadError(DownloadFailure::foreign_redirect,
                                "下载地址被重定向到不受信任的主机 " + (host.empty() ? hop.location : host));
    }
    return hop.location;
}

// The order matters. When write_body gives up, libcurl reports just a write error, so the flags
// are read before the code or the user would be told of a network error. The status comes last,
// and one below 400 passes: redirects are left to the caller.
void raise_for(const Transfer& transfer, const Hop& hop, std::uint64_t max_bytes) {
    if (transfer.too_large || hop.code == CURLE_FILESIZE_EXCEEDED) {
        throw FileDownloadError(DownloadFailure::too_large,
                                "文件超过大小上限（" + size_text(max_bytes) + "）");
    }
    if (transfer.write_failed) throw FileDownloadError(DownloadFailure::write_failed, "写入磁盘失败");
    if (hop.code == CURLE_PARTIAL_FILE) {
        throw FileDownloadError(DownloadFailure::incomplete,
                                "下载中断，文件不完整（再次下载会从中断处继续）");
    }
    if (hop.code != CURLE_OK)
        throw FileDownloadError(DownloadFailure::transport, "网络错误：" + hop.error_text);
    if (transfer.status >= 400) {
        const std::string reason = transfer.status == 404
                                       ? "服务器上没有这个文件（HTTP 404）"
                                       : "服务器返回 HTTP " + std::to_string(transfer.status);
        throw FileDownloadError(DownloadFailure::http_status, reason, transfer.status);
    }
}

// A missing file counts as 0 bytes, and perform then sends no Range header.
std::uint64_t held_bytes(const fs::path& partial) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(partial, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// One hop of a download: the answer to a GET of `url`, its body appended to the request's partial file.
Hop fetch_into_partial(const FileDownloadRequest& request, const std::string& url, Transfer& transfer) {
    // Measured anew on every hop, before the file is opened. The Transfer holds pointers into
    // `request`, which therefore has to outlive it.
    transfer.resumed = held_bytes(request.partial);
    transfer.max_bytes = request.max_bytes;
    transfer.stop.cancel_check = &request.cancel_check;
    transfer.progress = &request.progress;
    // Append mode creates a missing file and keeps the bytes of an existing one.
    CFile file(platform::open_c_file(request.partial, "ab"));
    if (!file) throw FileDownloadError(DownloadFailure::write_failed, "无法写入临时文件");
    transfer.file = file.get();
    transfer.path = &request.partial;
    const Hop hop = perform(url, transfer, request.allow_plain_http);
    // Writes are buffered, so a full disk may show only at the close. release() keeps CFile from
    // closing the file a second time; if perform throws, CFile still closes it.
    const bool closed = std::fclose(file.release()) == 0;
    // Comes before the close error, so that a cancelled download is reported as cancelled.
    transfer.stop.raise_if_stopped();
    if (!closed) throw FileDownloadError(DownloadFailure::write_failed, "写入磁盘失败");
    return hop;
}

}  // namespace

std::string transfer_progress_text(const TransferProgress& progress) {
    std::string text = size_text(progress.received);
    if (progress.total) text += " / " + size_text(*progress.total);
    if (progress.bytes_per_second > 0)
        text += "，" + size_text(static_cast<std::uint64_t>(progress.bytes_per_second)) + "/s";
    // Adding 0.5 before the cut rounds to the nearest second: 2.6 becomes 3 and 2.4 becomes 2.
    if (progress.seconds_left)
        text += "，剩余 " + std::to_string(static_cast<long long>(*progress.seconds_left + 0.5)) + " 秒";
    return text;
}

std::string url_host(const std::string& url) {
    const std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    // With flags of 0 libcurl wants a scheme and guesses none, so a relative address ends here
    // with an empty host.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return "";
    // libcurl allocated this string, and it has to go back through curl_free.
    const std::unique_ptr<char, CurlFreer> owner(host);
    return ascii_lower(host);
}

// Each turn of the inner loop is one request, and the outer loop allows a single fresh start after
// a refused range.
FileDownloadResult download_file(const FileDownloadRequest& request) {
    check_scheme(request.url, request.allow_plain_http);
    std::vector<std::string> allowed = request.redirect_hosts;
    allowed.push_back(url_host(request.url));
    FileDownloadResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A fresh start goes back to the original address, not to the redirect target that refused
        // the range.
        std::string url = request.url;
        bool restart = false;
        for (int hop_count = 0; hop_count <= MAX_REDIRECTS; ++hop_count) {
            Transfer transfer;
            transfer.headers = &result.headers;
            const Hop hop = fetch_into_partial(request, url, transfer);
            if (transfer.status == 416) {
                // Everything was there already, or the server no longer knows the range: start again once.
                if (transfer.range_total && *transfer.range_total == transfer.resumed) {
                    result.total = transfer.range_total;
                    return result;
                }
                if (attempt == 0) {
                    std::error_code ignored;
                    fs::remove(request.partial, ignored);
                    // Headers of the abandoned attempt must not mix with those of the next one.
                    result.headers.clear();
                    restart = true;
                    break;
                }
            }
            // A 416 on the second attempt ends here as an http_status failure.
            raise_for(transfer, hop, request.max_bytes);
            if (transfer.status >= 300 && transfer.status < 400) {
                url = checked_redirect(hop, request, allowed);
                continue;
            }
            result.total = transfer.total;
            return result;
        }
        if (!restart) throw FileDownloadError(DownloadFailure::too_many_redirects, "重定向次数过多");
    }
    return result;
}

// Sends an ordinary GET but gives perform no file, so write_body drops whatever body arrives.
std::string redirect_location(const std::string& url, const CancellationCheck& cancel_check) {
    check_scheme(url);
    Transfer transfer;
    transfer.stop.cancel_check = &cancel_check;
    const Hop hop = perform(url, transfer);
    transfer.stop.raise_if_stopped();
    raise_for(transfer, hop, NON_FILE_BODY_MAX);
    if (transfer.status < 300 || transfer.status >= 400 || hop.location.empty()) {
        throw FileDownloadError(DownloadFailure::http_status,
                                "服务器没有指向最新版本（HTTP " + std::to_string(transfer.status) + "）",
                                transfer.status);
    }
    // Only the scheme of the target is checked here, not its host.
    check_scheme(hop.location);
    return hop.location;
}

}  // namespace clipwell
