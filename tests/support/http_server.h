#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A real HTTP/1.1 server on loopback for tests: the stand-in for video sites, collection APIs, model hosting
// and the chat service. One request per connection ("Connection: close"). Handlers run on the connection's
// thread.
namespace clipwell::testing {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path plus query
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sending the body slowly: `chunk_size` bytes, then `chunk_delay`, until done (0 = all at once).
    std::size_t chunk_size = 0;
    std::chrono::milliseconds chunk_delay{0};
    // Announce the full length but close the connection after this many body bytes.
    std::optional<std::size_t> truncate_after;
    // Without Content-Length the body ends where the server closes the connection.
    bool announce_length = true;

    static HttpResponse text(int status, std::string body,
                             std::string content_type = "text/plain; charset=utf-8");
    static HttpResponse json(std::string body, int status = 200);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerOptions {
    // Answer further requests on a connection the client keeps open (a clipped or unannounced body still
    // closes it).
    bool keep_alive = false;
    // Serve HTTPS with this certificate and private key (PEM files).
    std::optional<std::filesystem::path> tls_certificate = std::nullopt;
    std::optional<std::filesystem::path> tls_private_key = std::nullopt;
};

struct TlsContext;

class HttpServer {
  public:
    explicit HttpServer(HttpHandler handler, HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // Every request received so far, in arrival order.
    std::vector<HttpRequest> requests() const;
    // Connections accepted so far.
    std::size_t connections() const;
    void stop();

  private:
    void accept_loop();
    void serve(int client);

    HttpHandler handler_;
    HttpServerOptions options_;
    std::unique_ptr<TlsContext> tls_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> clients_;
    std::vector<HttpRequest> requests_;
    std::size_t connections_ = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl tool into `directory`.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path private_key;
};
TestCertificate make_test_certificate(const std::filesystem::path& directory);

// A response for `content` that honours "Range: bytes=a-b" (206 with Content-Range), as downloaders use to
// resume.
HttpResponse ranged_response(const HttpRequest& request, const std::string& content,
                             const std::string& content_type);

// Serves files under `root` by path (with Range support); 404 for anything else.
HttpHandler static_files(std::filesystem::path root);

std::string read_file(const std::filesystem::path& path);

}  // namespace clipwell::testing
