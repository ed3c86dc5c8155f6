/*
 * Runs HTTP requests one after another on one libcurl handle, so that connections, cookies and
 * settings carry over. The constructor sets what holds for the session; get and post_json choose
 * method and headers, then Impl::perform adds what belongs to the single request, drive runs it
 * through the multi handle, and finish turns the outcome into a body or an exception. Cookies from
 * a file go to libcurl's engine, expired ones to a list beside it, and netscape_cookies joins the
 * two again. Nothing here locks, so a session serves one thread at a time.
 */
#include "clipwell/net/http_session.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>
#include <tuple>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/numbers.h"
#include "clipwell/net/curl_handles.h"
#include "clipwell/net/transfer_stop.h"

namespace clipwell {

namespace {

const std::string HTTP_ONLY_PREFIX = "#HttpOnly_";

// How long one wait for the connection may last before the cancellation check is asked again.
constexpr int CANCELLATION_POLL_MS = 50;

// Keeps empty fields: n tabs always give n + 1 fields, so the callers can recognise a cookie line
// by its count of seven.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// (domain with its HttpOnly mark removed, path, name): what makes two cookie lines the same cookie.
using CookieKey = std::tuple<std::string, std::string, std::string>;

// Needs all seven fields; load_cookie_file and live_cookies let no other count through. The
// HttpOnly mark is written as part of the domain field, so without its removal the same cookie
// could get two keys.
CookieKey cookie_key(const std::vector<std::string>& fields) {
    std::string domain = fields[0];
    if (domain.rfind(HTTP_ONLY_PREFIX, 0) == 0) domain.erase(0, HTTP_ONLY_PREFIX.size());
    return {domain, fields[2], fields[5]};
}

std::string join_tabs(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : "\t") + fields[i];
    return line;
}

// Whole mebibytes are shown as such, 8388608 as "8 MiB"; any other size is given in bytes, as
// 1500000 is.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t MIB = 1024 * 1024;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " 字节";
}

// The state of one request, shared with libcurl's callbacks.
struct Transfer {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
    TransferStop stop;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // The body never grows past max_bytes, so the subtraction cannot wrap. With a limit of 100 and
    // 90 bytes held, a piece of 10 still fits and one of 11 is refused.
    if (bytes > transfer->max_bytes - transfer->body.size()) {
        transfer->too_large = true;
        return 0;  // anything but `bytes` ends the transfer
    }
    // An exception must not cross libcurl's C code; it waits in `stop` until finish raises it.
    try {
        transfer->body.append(data, bytes);
    } catch (...) {
        transfer->stop.failure = std::current_exception();
        return 0;
    }
    return bytes;
}

// A non-zero return makes libcurl abort the transfer.
int report_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.should_stop() ? 1 : 0;
}

// The kind of failure for code to act on, while transport_reason words the same codes for people.
// The two do not split alike: both name failures share one kind but have separate texts, and a
// failed TLS handshake has its own text yet counts as `other`. A new code needs a look at both.
TransportFailure transport_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return TransportFailure::refused;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportFailure::name_not_resolved;
        case CURLE_OPERATION_TIMEDOUT:
            return TransportFailure::timed_out;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return TransportFailure::untrusted_certificate;
        default:
            return TransportFailure::other;
    }
}

std::string transport_reason(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return "无法连接到服务器（连接被拒绝或无法到达）";
        case CURLE_OPERATION_TIMEDOUT:
            return "等待服务器超时";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return "服务器的证书不受信任";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "无法解析服务器的主机名";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "无法解析代理的主机名";
        case CURLE_SSL_CONNECT_ERROR:
            return "无法建立加密连接";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return "连接中途断开";
        default:
            return "网络请求失败";
    }
}

}  // namespace

// what() carries libcurl's technical text; reason_ holds the Chinese sentence from
// transport_reason.
HttpTransportError::HttpTransportError(std::string reason, const std::string& text, TransportFailure failure)
    : std::runtime_error(text), reason_(std::move(reason)), failure_(failure) {}

// Keeps the body, because an error answer often explains itself there.
HttpStatusError::HttpStatusError(long status, std::string body)
    : std::runtime_error("HTTP Error " + std::to_string(status)), status_(status), body_(std::move(body)) {}

const char* const HttpSession::USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

struct HttpSession::Impl {
    HttpSessionSettings settings;
    // The multi handle keeps the connection cache, so the easy handle finds its connection again on the next
    // request; driving the transfer through it also lets the cancellation check be asked between short waits.
    CurlMulti multi;
    // Declared after `multi` and so destroyed before it; drive has detached it by then.
    CurlEasy handle;
    CurlSlist session_headers;
    // The list of the latest post_json. libcurl holds only a pointer to it, so it is kept here
    // beyond the call that built it.
    CurlSlist request_headers;
    // The cookie engine forgets cookies once they expire; the store that is handed on keeps them, as the
    // browser's own export does.
    std::vector<std::vector<std::string>> expired_cookies;
    // libcurl writes into this array during a transfer, so it has to live as long as the handle
    // uses it.
    char error_buffer[CURL_ERROR_SIZE] = {};

    // Turns a refused option into an exception, so that the session does not go on without it.
    void set(CURLoption option, const auto& value) {
        const CURLcode code = curl_easy_setopt(handle.get(), option, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(std::string("curl_easy_setopt failed: ") + curl_easy_strerror(code));
        }
    }

    // Expects lines of seven tab-separated fields: domain, subdomain flag, path, secure flag,
    // expiry, name and value. Lines with another count or an unreadable expiry are skipped without
    // an error.
    void load_cookie_file(const std::filesystem::path& path) {
        const std::string content = read_text_file(path);
        const auto now = static_cast<long long>(std::time(nullptr));
        std::size_t start = 0;
        while (start < content.size()) {
            auto end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string line = content.substr(start, end - start);
            // After a last line without a newline this lies past the size, which ends the loop.
            start = end + 1;
            // In a file with Windows line ends the CR would otherwise become part of the cookie's
            // value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A leading # marks a comment, except in "#HttpOnly_", which begins a real cookie.
            if (line.empty() || (line[0] == '#' && line.rfind(HTTP_ONLY_PREFIX, 0) != 0)) continue;
            std::vector<std::string> fields = split_tabs(line);
            if (fields.size() != 7) continue;
            // A session cookie may be written with an empty expiry; the engine wants 0.
            if (fields[4].empty()) fields[4] = "0";
            const auto expires = parse_int64(fields[4]);
            if (!expires) continue;
            // An expiry of 0 marks a session cookie, which goes to the engine. With the clock at
            // 1700000000, an expiry of 1600000000 is set aside instead.
            if (*expires != 0 && *expires < now) {
                expired_cookies.push_back(std::move(fields));
                continue;
            }
            set(CURLOPT_COOKIELIST, join_tabs(fields).c_str());
        }
    }

    std::vector<std::vector<std::string>> live_cookies() const {
        curl_slist* raw = nullptr;
        // libcurl builds a new list in the cookie file's format, and the caller has to free it.
        // Without cookies it is null, and the result is empty.
        if (curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) {
            throw std::runtime_error("reading the cookie store failed");
        }
        CurlSlist list(raw);
        std::vector<std::vector<std::string>> cookies;
        for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
            std::vector<std::string> fields = split_tabs(item->data);
            if (fields.size() == 7) cookies.push_back(std::move(fields));
        }
        return cookies;
    }

    // Runs the prepared request to its end through the multi handle.
    CURLcode drive(Transfer& transfer) {
        if (curl_multi_add_handle(multi.get(), handle.get()) != CURLM_OK) {
            throw std::runtime_error("curl_multi_add_handle failed");
        }
        // Detaches the handle on every way out, exceptions included; while still attached it would
        // be refused by the next curl_multi_add_handle.
        struct Detach {
            Impl& impl;
            ~Detach() { curl_multi_remove_handle(impl.multi.get(), impl.handle.get()); }
        } detach{*this};

        int running = 1;
        while (true) {
            const CURLMcode code = curl_multi_perform(multi.get(), &running);
            if (code != CURLM_OK) throw std::runtime_error(curl_multi_strerror(code));
            if (running == 0) break;
            // The progress callback asks as well, but only while libcurl is busy; an answer that stalls is
            // noticed here.
            if (transfer.stop.should_stop()) return CURLE_ABORTED_BY_CALLBACK;
            // Wakes early on socket activity; the limit only sets how long a stop can go
            // unnoticed.
            curl_multi_poll(multi.get(), nullptr, 0, CANCELLATION_POLL_MS, nullptr);
        }
        int queued = 0;
        // A message is valid only until its handle is detached; the return copies the result
        // before Detach runs.
        while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle.get())
                return message->data.result;
        }
        throw std::runtime_error("curl finished without a result");
    }

    std::string perform(const std::string& url) {
        // Lives only for this call, while the handle keeps its address afterwards. Each request
        // therefore has to set both data pointers anew before it runs.
        Transfer transfer;
        transfer.max_bytes = settings.max_answer_bytes;
        transfer.stop.cancel_check = &settings.cancel_check;
        // libcurl does not fill the buffer for every error, and finish would then quote the text
        // of an earlier request.
        error_buffer[0] = '\0';
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_WRITEDATA, &transfer);
        set(CURLOPT_XFERINFODATA, &transfer);
        // An announced length over the limit fails before the body is read.
        set(CURLOPT_MAXFILESIZE_LARGE,
            static_cast<curl_off_t>(std::min<std::size_t>(settings.max_answer_bytes, INT64_MAX)));

        // A request cancelled beforehand does not reach the network.
        if (transfer.stop.should_stop()) return finish(transfer, CURLE_ABORTED_BY_CALLBACK);
        return finish(transfer, drive(transfer));
    }

    std::string finish(Transfer& transfer, CURLcode code) {
        // Comes first because a stop or a stored exception also shows as a libcurl error, and
        // would be reported as a network failure below.
        transfer.stop.raise_if_stopped();
        // When collect_body refuses data, libcurl reports just a write error, so the flag has to
        // be read before the code.
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            throw ClipwellError("服务器的回答超过上限（" + size_text(settings.max_answer_bytes) +
                                "），已停止接收。");
        }
        if (code != CURLE_OK) {
            throw HttpTransportError(transport_reason(code),
                                     error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code),
                                     transport_failure(code));
        }
        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        // With following switched off, a 3xx answer is not the content asked for; the caller gets
        // an HttpStatusError with its status instead of a body.
        const bool unfollowed_redirect = !settings.follow_redirects && status >= 300 && status < 400;
        if (status >= 400 || unfollowed_redirect) throw HttpStatusError(status, std::move(transfer.body));
        return std::move(transfer.body);
    }
};

HttpSession::HttpSession(HttpSessionSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
    // The parameter has been moved from, so from here on the settings are read from Impl's copy.
    const HttpSessionSettings& chosen = impl_->settings;
    impl_->handle = make_curl_easy();
    impl_->multi.reset(curl_multi_init());
    if (!impl_->multi) throw std::bad_alloc();

    impl_->set(CURLOPT_ERRORBUFFER, impl_->error_buffer);
    impl_->set(CURLOPT_NOSIGNAL, 1L);
    impl_->set(CURLOPT_FOLLOWLOCATION, chosen.follow_redirects ? 1L : 0L);
    // An eleventh redirect ends the transfer with an error, which finish raises as an
    // HttpTransportError.
    impl_->set(CURLOPT_MAXREDIRS, 10L);
    impl_->set(CURLOPT_PROTOCOLS_STR, "http,https");
    impl_->set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    impl_->set(CURLOPT_ACCEPT_ENCODING, "");
    impl_->set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(chosen.connect_timeout.count()));
    // Under one byte a second for the whole read time-out counts as a dead connection. libcurl measures it
    // in whole seconds.
    const long read_seconds =
        std::max<long>(1, static_cast<long>((chosen.read_timeout.count() + 999) / 1000));
    impl_->set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A value of 0 would switch the check off, hence the rounding up and the minimum: 2500 ms give
    // 3 s, and 0 ms give 1 s.
    impl_->set(CURLOPT_LOW_SPEED_TIME, read_seconds);
    impl_->set(CURLOPT_USERAGENT, USER_AGENT);
    impl_->set(CURLOPT_WRITEFUNCTION, collect_body);
    // Without this libcurl does not call report_transfer.
    impl_->set(CURLOPT_NOPROGRESS, 0L);
    impl_->set(CURLOPT_XFERINFOFUNCTION, report_transfer);
    // An empty cookie file name switches the cookie engine on without reading anything.
    impl_->set(CURLOPT_COOKIEFILE, "");
    // An empty proxy counts as none. With no proxy set here, libcurl still follows its own proxy
    // environment variables.
    if (chosen.proxy && !chosen.proxy->empty()) impl_->set(CURLOPT_PROXY, chosen.proxy->c_str());
    trust_certificate_authorities(impl_->handle.get());

    for (const auto& header : chosen.headers) append_header(impl_->session_headers, header);

    if (chosen.cookie_file) impl_->load_cookie_file(*chosen.cookie_file);
}

HttpSession::~HttpSession() = default;

std::string HttpSession::get(const std::string& url) {
    // The handle remembers the last method and header list, so both are set back here in case a
    // post_json came before.
    impl_->set(CURLOPT_HTTPGET, 1L);
    impl_->set(CURLOPT_HTTPHEADER, impl_->session_headers.get());
    return impl_->perform(url);
}

std::string HttpSession::post_json(const std::string& url, const std::string& json_body,
                                   const std::vector<std::string>& headers) {
    // Built in a local first, so that an exception on the way leaves the previous list whole.
    CurlSlist list;
    for (const curl_slist* item = impl_->session_headers.get(); item != nullptr; item = item->next) {
        append_header(list, item->data);
    }
    append_header(list, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before a large body.
    append_header(list, "Expect:");
    for (const auto& header : headers) append_header(list, header);
    // Frees the list of the previous post_json. The handle still points to that one until the new
    // pointer is set below, which has to happen before perform.
    impl_->request_headers = std::move(list);

    impl_->set(CURLOPT_POST, 1L);
    // Has to come before CURLOPT_COPYPOSTFIELDS, which copies as many bytes as this says; without
    // a size the copy would stop at the first zero byte.
    impl_->set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    impl_->set(CURLOPT_COPYPOSTFIELDS, json_body.c_str());
    impl_->set(CURLOPT_HTTPHEADER, impl_->request_headers.get());
    return impl_->perform(url);
}

std::string HttpSession::netscape_cookies() const {
    std::string text = "# Netscape HTTP Cookie File\n\n";
    std::set<CookieKey> live;
    for (const auto& fields : impl_->live_cookies()) {
        live.insert(cookie_key(fields));
        text += join_tabs(fields) + "\n";
    }
    for (const auto& fields : impl_->expired_cookies) {
        // A server may have set a cookie anew that was expired in the file; the live one then wins
        // and the old line is left out.
        if (!live.count(cookie_key(fields))) text += join_tabs(fields) + "\n";
    }
    return text;
}

void HttpSession::save_cookies(const std::filesystem::path& target) const {
    save_private_file(target, netscape_cookies());
}

}  // namespace clipwell
