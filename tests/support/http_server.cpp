/*
 * Serves HTTP/1.1 on loopback for tests, plain or over TLS, with helpers for static files, byte
 * ranges and a throwaway certificate. The constructor opens a port and starts an accept thread,
 * which gives each connection a thread of its own that reads a request, records it, calls the
 * handler and sends the answer. Handlers can therefore run at the same time and must guard state
 * they share. One mutex protects the recorded requests, the connection count, the open sockets and
 * the worker list. Stopping shuts the sockets down to wake blocked threads, then joins them.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clipwell::testing {

// Holds the certificate and key settings shared by all connections; each worker creates its own
// SSL object from it.
struct TlsContext {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, SSL_CTX_free};
};

namespace {

// Freeing the SSL object does not close the socket given to it with SSL_set_fd, so serve() closes
// the descriptor itself.
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One accepted connection, plain or TLS, with the bytes read past the request that was last taken from it.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string pending = {};

    // Plain and TLS reads share one contract: a positive result is a byte count, and zero or less
    // means that no more data will be taken from this connection.
    ssize_t receive(char* buffer, std::size_t size) {
        if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
        return ::recv(fd, buffer, size, 0);
    }
};

// A status not listed gets a placeholder phrase, which does no harm because clients act on the
// number.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Repeats until everything is written, since one call may accept only part of the data. Returns
// false as soon as the peer is gone; a size of zero succeeds without sending.
bool send_all(Connection& connection, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error instead of SIGPIPE.
        // SSL_write has no such flag, which is why the constructor ignores the signal when TLS is
        // on.
        const ssize_t sent = connection.ssl ? SSL_write(connection.ssl, data, static_cast<int>(size))
                                            : ::send(connection.fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}
std::string lower(std::string text) {
    // Taking unsigned char matters: tolower is undefined for the negative values a plain char may
    // hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Takes one complete request from the connection, starting with bytes left over from the previous
// read. Returns nothing if the peer closes or fails before the headers or the announced body are
// complete. The body length comes from Content-Length alone, and without that header the body is
// empty.
std::optional<HttpRequest> read_request(Connection& connection) {
    std::string data = std::move(connection.pending);
    // A moved-from string may still hold anything, so it is cleared explicitly.
    connection.pending.clear();
    char buffer[8192];
    std::size_t header_end;
    // The search covers all data received so far, so a blank line split between two reads is still
    // found.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = connection.receive(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::istringstream head(data.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    std::string version;
    first >> request.method >> request.target >> version;
    const auto question = request.target.find('?');
    // Without a question mark the position is npos and the whole target becomes the path. "/a?b=1"
    // gives the path "/a" and the query "b=1".
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    while (std::getline(head, line)) {
        // getline strips only the newline. The last header line has no carriage return left,
        // because the text was cut just before the final blank line, hence the check.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a value made only of spaces the search returns npos, and the erase then leaves it
        // empty.
        value.erase(0, value.find_first_not_of(' '));
        // Names are stored in lower case, so lookups must use lower case too. A repeated header
        // keeps its last value.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    // Skips the four bytes of the blank line. What follows may be part of the body, or the body
    // and the start of the next request.
    request.body = data.substr(header_end + 4);
    const std::size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (request.body.size() < length) {
        const ssize_t n = connection.receive(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    // The surplus must be saved before the resize cuts it off. With a length of 5 and 12 bytes
    // read, 7 bytes wait for the next call.
    connection.pending = request.body.substr(length);
    request.body.resize(length);
    return request;
}

}  // namespace

HttpResponse HttpResponse::text(int status, std::string body, std::string content_type) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.emplace_back("Content-Type", std::move(content_type));
    return response;
}

HttpResponse HttpResponse::json(std::string body, int status) {
    return text(status, std::move(body), "application/json; charset=utf-8");
}

// Certificate and socket setup can throw and come first; the accept thread starts only once
// everything it uses is in place.
HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    if (options_.tls_certificate) {
        // A client that hangs up mid-answer must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        tls_ = std::make_unique<TlsContext>();
        tls_->context.reset(SSL_CTX_new(TLS_server_method()));
        if (!tls_->context ||
            SSL_CTX_use_certificate_chain_file(tls_->context.get(), options_.tls_certificate->c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_->context.get(), options_.tls_private_key.value_or("").c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the test certificate " +
                                     options_.tls_certificate->string());
        }
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers can run side by side. The chosen number
    // is read back below for url().
    address.sin_port = 0;
    // The destructor does not run when a constructor throws, so the listener is closed by hand on
    // this path.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        ::close(listener_);
        throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Must stay last: the thread uses the listener at once, and its workers read the TLS context
    // and the options.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    stop();
}

// The path is appended as it is and should begin with a slash.
std::string HttpServer::url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

// Counts connections accepted so far, not those still open. Compared with the number of requests,
// it shows whether a client reused a connection.
std::size_t HttpServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Returns a copy made under the lock, because workers may still be appending.
std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Shuts down in a fixed order: listener, accept thread, open connections, workers. A handler must
// not call this, as it would end up joining its own thread.
void HttpServer::stop() {
    // The exchange lets only the first call do the work, so the destructor may follow an explicit
    // stop().
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Once the accept thread has ended, no further client or worker can be added, so the lists
    // taken below are complete.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Wakes workers blocked on a read or write. Closing is left to serve(), which removes the
        // descriptor from the list under the same lock.
        for (int client : clients_) ::shutdown(client, SHUT_RDWR);
        workers.swap(workers_);
    }
    // Joined without holding the mutex, because each worker needs it to finish; joining under the
    // lock would deadlock.
    for (auto& worker : workers) worker.join();
}

void HttpServer::accept_loop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // A failed accept is expected once stop() has shut the listener; at other times the
            // loop tries again.
            if (stopping_) return;
            continue;
        }
        // The count, the socket and the thread are added under one lock, so no reader sees them
        // half updated. Finished threads stay in the list until stop() joins them.
        std::lock_guard lock(mutex_);
        ++connections_;
        clients_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

// Handles one connection from handshake to close. The loop ends when the peer leaves, a send
// fails, the answer rules out reuse, or the server stops.
void HttpServer::serve(int client) {
    Connection connection{client};
    std::unique_ptr<SSL, SslDeleter> ssl;
    bool open = true;
    if (tls_) {
        ssl.reset(SSL_new(tls_->context.get()));
        // The handshake runs on the worker, so a slow client does not hold up new connections. If
        // any step fails the loop is skipped and only the cleanup runs.
        open = ssl && SSL_set_fd(ssl.get(), client) == 1 && SSL_accept(ssl.get()) == 1;
        connection.ssl = ssl.get();
    }
    while (open && !stopping_) {
        const auto request = read_request(connection);
        if (!request) break;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so a client that has its answer can rely on the
            // request being listed, and a request whose handler throws is listed as well.
            requests_.push_back(*request);
        }
        HttpResponse response;
        try {
            // An exception leaving the thread would end the whole process, so it becomes a 500
            // answer with its message as the body.
            response = handler_(*request);
        } catch (const std::exception& error) {
            response = HttpResponse::text(500, error.what());
        }
        // The connection can be reused only if the client can tell where the body ends. Without an
        // announced length, or with a body cut short, closing is what ends the answer.
        const bool keep_open = options_.keep_alive && response.announce_length && !response.truncate_after &&
                               lower(request->header("connection")) != "close";
        std::string head =
            "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        // This is the full body size even when truncate_after sends less, which is how a broken
        // transfer is simulated.
        if (response.announce_length)
            head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        head += keep_open ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        bool ok = send_all(connection, head.data(), head.size());
        const std::size_t limit =
            std::min(response.body.size(), response.truncate_after.value_or(response.body.size()));
        // A chunk size of zero means the whole body in one piece. The minimum of 1 keeps the
        // loop's step above zero.
        const std::size_t chunk = response.chunk_size ? response.chunk_size : std::max<std::size_t>(limit, 1);
        for (std::size_t sent = 0; ok && sent < limit && !stopping_; sent += chunk) {
            // With a limit of 10 and chunks of 4 the pieces are 4, 4 and 2 bytes, with a pause
            // after the first two only.
            ok = send_all(connection, response.body.data() + sent, std::min(chunk, limit - sent));
            if (response.chunk_delay.count() > 0 && sent + chunk < limit)
                std::this_thread::sleep_for(response.chunk_delay);
        }
        open = ok && keep_open;
    }
    if (ssl) SSL_shutdown(ssl.get());
    std::lock_guard lock(mutex_);
    // The descriptor leaves the list and is closed under one lock. Otherwise stop() could shut
    // down a number the system had already given to another socket.
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

// Answers a single byte range with 206, or with 416 if it starts past the end. Without a "bytes="
// range the whole content is returned. Of a list of ranges only the first is used.
HttpResponse ranged_response(const HttpRequest& request, const std::string& content,
                             const std::string& content_type) {
    HttpResponse response;
    response.headers.emplace_back("Content-Type", content_type);
    response.headers.emplace_back("Accept-Ranges", "bytes");
    const std::string range = request.header("range");
    if (!range.starts_with("bytes=")) {
        response.body = content;
        return response;
    }
    const std::string spec = range.substr(6);
    const auto dash = spec.find('-');
    std::size_t first = 0, last = content.empty() ? 0 : content.size() - 1;
    // For 100 bytes, "bytes=-30" gives first 70 and last 99. A suffix longer than the content
    // starts at 0.
    if (dash == 0) {  // suffix: the last N bytes
        const std::size_t n = std::stoul(spec.substr(1));
        first = content.size() > n ? content.size() - n : 0;
    } else {
        // For 100 bytes, "bytes=90-" runs to 99, and "bytes=90-500" is cut to the same end.
        first = std::stoul(spec.substr(0, dash));
        if (dash + 1 < spec.size())
            last = std::min(last, static_cast<std::size_t>(std::stoul(spec.substr(dash + 1))));
    }
    // Also catches empty content, where even a start of 0 is out of range, and a suffix of zero
    // bytes.
    if (first >= content.size()) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
        return response;
    }
    response.status = 206;
    response.headers.emplace_back(
        "Content-Range",
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(content.size()));
    // Both ends are inclusive, hence the added one: 10 to 19 is 10 bytes.
    response.body = content.substr(first, last - first + 1);
    return response;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The handler keeps its own copy of the root and reads the file anew for each request, so changes
// on disk show up in later answers.
HttpHandler static_files(std::filesystem::path root) {
    return [root = std::move(root)](const HttpRequest& request) {
        // Dropping the leading slash is essential: joining an absolute path to the root would
        // replace the root.
        const std::filesystem::path relative = std::filesystem::path(request.path).relative_path();
        const std::filesystem::path file = root / relative;
        if (relative.empty() || request.path.find("..") != std::string::npos ||
            !std::filesystem::is_regular_file(file)) {
            return HttpResponse::text(404, "not found");
        }
        const std::string extension = file.extension().string();
        const std::string type = extension == ".mp4"    ? "video/mp4"
                                 : extension == ".m4a"  ? "audio/mp4"
                                 : extension == ".mpd"  ? "application/dash+xml"
                                 : extension == ".vtt"  ? "text/vtt"
                                 : extension == ".json" ? "application/json"
                                 : extension == ".html" ? "text/html; charset=utf-8"
                                                        : "application/octet-stream";
        return ranged_response(request, read_file(file), type);
    };
}

// Runs the openssl command to write a self-signed certificate and its key into the directory,
// which must already exist. Throws if the tool cannot be started, is killed by a signal or exits
// with an error.
TestCertificate make_test_certificate(const std::filesystem::path& directory) {
    TestCertificate made{directory / "test-certificate.pem", directory / "test-key.pem"};
    const std::string certificate = made.certificate.string(), key = made.private_key.string();
    const char* const arguments[] = {"openssl",  "req",
                                     "-x509",    "-newkey",
                                     "rsa:2048", "-nodes",
                                     "-keyout",  key.c_str(),
                                     "-out",     certificate.c_str(),
                                     "-days",    "2",
                                     "-subj",    "/CN=127.0.0.1",
                                     "-addext",  "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the tool's error output, including its key generation progress, to /dev/null to keep
    // test logs readable.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int started =
        ::posix_spawnp(&child, arguments[0], &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The checks run in order, so waitpid is reached only if a child was started, and its status
    // is read only after it was collected.
    if (started != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the openssl tool could not make a test certificate");
    }
    return made;
}

}  // namespace clipwell::testing
