/*
 * Fetches pages over HTTP with one curl handle per session and hands its cookies on in Netscape
 * format. The constructor sets up the handle and loads the cookie file, putting expired cookies
 * aside in a list of their own. Each get() is a blocking request on that handle, so cookies a
 * server sets are sent with later requests and appear in the export, which joins the live store
 * with the expired list. As curl handles must not be used by two threads at once, neither must a
 * session.
 */
#include "download_collection/http_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "reelnote/foundation/atomic_file.h"
#include "reelnote/foundation/system_errors.h"
#include "reelnote/foundation/text.h"

namespace download_collection {

namespace {

// Must run before the first curl_easy_init. If the initialisation throws, call_once leaves the
// flag unset and the next session tries again.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
    });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

const std::string HTTP_ONLY_PREFIX = "#HttpOnly_";

// Keeps empty fields, so positions stay fixed: "a\t\tb" gives "a", "" and "b". An empty line gives
// one empty field.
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

// Needs the seven fields of a cookie line, which both sources of such lists check for.
// "#HttpOnly_.example.com" and ".example.com" yield the same domain, so a changed HttpOnly mark
// does not make a second cookie.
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

// Curl calls this for each piece of the body as it arrives. Returning anything other than the
// number of bytes offered would make it abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

const char* const HttpSession::USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

struct HttpSession::Impl {
    CurlHandle handle;
    Slist headers;
    // The cookie engine forgets cookies once they expire; the store that is handed on keeps them, as the
    // browser's own export does.
    std::vector<std::vector<std::string>> expired_cookies;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // Turns a refused option into an exception. curl_easy_setopt is variadic and converts nothing,
    // so numeric options must be passed as long, hence the L suffixes at the calls.
    void set(CURLoption option, const auto& value) {
        const CURLcode code = curl_easy_setopt(handle.get(), option, value);
        if (code != CURLE_OK) {
            throw std::runtime_error(std::string("curl_easy_setopt failed: ") + curl_easy_strerror(code));
        }
    }

    void load_cookie_file(const std::filesystem::path& path) {
        const std::string content = reelnote::read_text_file(path);
        const auto now = static_cast<long long>(std::time(nullptr));
        std::size_t start = 0;
        while (start < content.size()) {
            auto end = content.find('\n', start);
            // A last line without a newline ends at the end of the content; `start` then passes
            // the size and the loop stops.
            if (end == std::string::npos) end = content.size();
            std::string line = content.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Lines starting with # are comments, except those with the HttpOnly prefix, which are
            // real cookies and must be kept.
            if (line.empty() || (line[0] == '#' && line.rfind(HTTP_ONLY_PREFIX, 0) != 0)) continue;
            std::vector<std::string> fields = split_tabs(line);
            if (fields.size() != 7) continue;
            // A session cookie may be written with an empty expiry; the engine wants 0.
            if (fields[4].empty()) fields[4] = "0";
            long long expires = 0;
            // An expiry that is no number, or too large for long long, drops just this line and
            // not the whole file.
            try {
                expires = std::stoll(fields[4]);
            } catch (const std::exception&) {
                continue;
            }
            // 0 marks a session cookie, which has no expiry date. With now at 1000, an expiry of
            // 900 is put aside, while 0 and 1000 go to the engine.
            if (expires != 0 && expires < now) {
                expired_cookies.push_back(std::move(fields));
                continue;
            }
            set(CURLOPT_COOKIELIST, join_tabs(fields).c_str());
        }
    }

    std::vector<std::vector<std::string>> live_cookies() const {
        curl_slist* raw = nullptr;
        if (curl_easy_getinfo(handle.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) {
            throw std::runtime_error("reading the cookie store failed");
        }
        // The list curl returns belongs to the caller; wrapping it at once frees it even if
        // copying the fields throws. An empty store gives a null list and so no cookies.
        Slist list(raw);
        std::vector<std::vector<std::string>> cookies;
        for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
            std::vector<std::string> fields = split_tabs(item->data);
            if (fields.size() == 7) cookies.push_back(std::move(fields));
        }
        return cookies;
    }
};

HttpSession::HttpSession(const HttpSessionSettings& settings) : impl_(std::make_unique<Impl>()) {
    ensure_curl_initialised();
    impl_->handle.reset(curl_easy_init());
    if (!impl_->handle) throw std::runtime_error("curl_easy_init failed");

    // Curl keeps this pointer and writes to it during transfers. The buffer sits in the
    // heap-allocated Impl, so its address holds as long as the handle does.
    impl_->set(CURLOPT_ERRORBUFFER, impl_->error_buffer);
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    impl_->set(CURLOPT_NOSIGNAL, 1L);
    impl_->set(CURLOPT_FOLLOWLOCATION, 1L);
    impl_->set(CURLOPT_MAXREDIRS, 10L);
    impl_->set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed automatically, so the limit to http and https has to cover their
    // targets as well as the first address.
    impl_->set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    impl_->set(CURLOPT_ACCEPT_ENCODING, "");
    impl_->set(CURLOPT_CONNECTTIMEOUT, 20L);
    // No byte for 20 seconds counts as a dead connection, like a socket timeout.
    impl_->set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    impl_->set(CURLOPT_LOW_SPEED_TIME, 20L);
    impl_->set(CURLOPT_USERAGENT, USER_AGENT);
    impl_->set(CURLOPT_WRITEFUNCTION, collect_body);
    // An empty cookie file name switches the cookie engine on without reading anything.
    impl_->set(CURLOPT_COOKIEFILE, "");
    if (settings.proxy && !settings.proxy->empty()) impl_->set(CURLOPT_PROXY, settings.proxy->c_str());

    std::vector<std::string> headers = {
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8",
    };
    headers.insert(headers.end(), settings.headers.begin(), settings.headers.end());
    for (const auto& header : headers) {
        // Append returns the head of the list, which is the same pointer once the list has an
        // entry. The old owner must let go first, or reset() would free the list it is about to
        // hold. On failure the old list is still owned and gets freed.
        curl_slist* extended = curl_slist_append(impl_->headers.get(), header.c_str());
        if (extended == nullptr) throw std::bad_alloc();
        (void)impl_->headers.release();
        impl_->headers.reset(extended);
    }
    // Curl does not copy the list, which is why Impl holds it for the requests to come.
    impl_->set(CURLOPT_HTTPHEADER, impl_->headers.get());

    if (settings.cookie_file) impl_->load_cookie_file(*settings.cookie_file);
}

HttpSession::~HttpSession() = default;

std::string HttpSession::get(const std::string& url) {
    std::string body;
    // Cleared so that a failure without its own message falls back to curl's general text and does
    // not show one from an earlier request.
    impl_->error_buffer[0] = '\0';
    impl_->set(CURLOPT_URL, url.c_str());
    impl_->set(CURLOPT_HTTPGET, 1L);
    // Points at this call's local string, so it has to be set again for each request.
    impl_->set(CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(impl_->handle.get());
    if (code != CURLE_OK) {
        const std::string detail =
            impl_->error_buffer[0] != '\0' ? impl_->error_buffer : curl_easy_strerror(code);
        throw std::runtime_error(detail);
    }
    long status = 0;
    curl_easy_getinfo(impl_->handle.get(), CURLINFO_RESPONSE_CODE, &status);
    // Curl counts an answered request as a success whatever its status, so 404 has to be turned
    // into an error here. After redirects the status is that of the last response.
    if (status >= 400) throw std::runtime_error("HTTP Error " + std::to_string(status));
    return body;
}

std::string HttpSession::netscape_cookies() const {
    std::string text = "# Netscape HTTP Cookie File\n\n";
    std::set<CookieKey> live;
    for (const auto& fields : impl_->live_cookies()) {
        live.insert(cookie_key(fields));
        text += join_tabs(fields) + "\n";
    }
    for (const auto& fields : impl_->expired_cookies) {
        // An expired cookie is left out when the live store holds one with the same domain, path
        // and name, so a value the server has renewed is not followed by the outdated one.
        if (!live.count(cookie_key(fields))) text += join_tabs(fields) + "\n";
    }
    return text;
}

void HttpSession::save_cookies(const std::filesystem::path& target) const {
    write_private_file(target, netscape_cookies());
}

void write_private_file(const std::filesystem::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) reelnote::throw_last_os_error("open", path);
    std::size_t written = 0;
    // write() may take fewer bytes than offered: if 4 of 10 are written, the next round offers the
    // remaining 6. An interrupted call is repeated from the same place.
    while (written < content.size()) {
        const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw reelnote::OsError(std::error_code(error, std::generic_category()), "write", path);
        }
        written += static_cast<std::size_t>(count);
    }
    // Some file systems report a failed write only at close, so this result counts as well.
    if (::close(fd) != 0) reelnote::throw_last_os_error("close", path);
}

}  // namespace download_collection
