#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "clipwell/foundation/errors.h"

// One HTTP(S) session with its own cookie engine and one kept-alive connection (libcurl). The collection
// clients send every request of a run through one session, so cookies set by one answer go out with the next
// and the whole cookie store can be handed to the extractor afterwards; the chat client posts its requests
// through one as well.
namespace clipwell {

// No answer the program reads comes near this; a bigger one is a broken or hostile server.
inline constexpr std::size_t HTTP_ANSWER_MAX_BYTES = 64 * 1024 * 1024;

struct HttpSessionSettings {
    std::optional<std::string> proxy{};                  // HTTP or SOCKS proxy address; absent or empty: none
    std::vector<std::string> headers{};                  // sent with every request, "Name: value"
    std::optional<std::filesystem::path> cookie_file{};  // Netscape cookie file loaded at start
    std::chrono::milliseconds connect_timeout{20'000};
    // A request that receives and sends nothing for this long is given up, like a socket read time-out.
    std::chrono::milliseconds read_timeout{20'000};
    std::size_t max_answer_bytes = HTTP_ANSWER_MAX_BYTES;
    // A request that carries a secret must not be carried on to wherever an answer points: with this off, a
    // 3xx answer ends the request as an HttpStatusError instead.
    bool follow_redirects = true;
    // Polled while a request is in flight; true ends it at once with DownloadCancelled.
    CancellationCheck cancel_check{};
};

// An answer with a status of 400 or above, or a redirection that the session does not follow. The text names
// only the status; the body stays available to callers that read a service's own error description.
class HttpStatusError : public std::runtime_error {
  public:
    HttpStatusError(long status, std::string body);
    long status() const noexcept { return status_; }
    const std::string& body() const noexcept { return body_; }

  private:
    long status_;
    std::string body_;
};

// Which way a request failed below HTTP, for callers that answer each way differently (a connection test).
enum class TransportFailure {
    refused,                // no connection: refused, or no route to the host
    name_not_resolved,      // the host's (or the proxy's) name is unknown
    timed_out,              // connecting or waiting for the answer took too long
    untrusted_certificate,  // the server's certificate failed verification
    other,                  // anything else: a broken connection, a failed handshake
};

// A request that failed below HTTP: no connection, a time-out, a certificate, a name. The text is libcurl's
// own; `reason()` says the kind of failure in the user's words, `failure()` as a value.
class HttpTransportError : public std::runtime_error {
  public:
    HttpTransportError(std::string reason, const std::string& text,
                       TransportFailure failure = TransportFailure::other);
    const std::string& reason() const noexcept { return reason_; }
    TransportFailure failure() const noexcept { return failure_; }

  private:
    std::string reason_;
    TransportFailure failure_;
};

class HttpSession {
  public:
    explicit HttpSession(HttpSessionSettings settings);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The whole body of the answer. Transport failures throw HttpTransportError, statuses of 400 and above
    // (and 3xx when redirects are not followed) HttpStatusError, an answer over the size limit ClipwellError,
    // cancellation DownloadCancelled. No error text ever carries a request header.
    std::string get(const std::string& url);
    // POSTs `json_body` as application/json; `headers` ("Name: value") go with this request only.
    std::string post_json(const std::string& url, const std::string& json_body,
                          const std::vector<std::string>& headers = {});

    // The cookie store as a Netscape cookie file: session cookies and expired cookies included.
    std::string netscape_cookies() const;
    // Writes netscape_cookies() to `target`, readable by the user only from its creation and replaced whole.
    void save_cookies(const std::filesystem::path& target) const;

    static const char* const USER_AGENT;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace clipwell
