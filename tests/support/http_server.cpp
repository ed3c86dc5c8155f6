#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clipwell::testing {

namespace {

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<HttpRequest> read_request(int fd) {
    std::string data;
    char buffer[8192];
    std::size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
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
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[lower(line.substr(0, colon))] = value;
    }
    request.body = data.substr(header_end + 4);
    const std::size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (request.body.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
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

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
        ::close(listener_);
        throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpServer::stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int client : clients_) ::shutdown(client, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

void HttpServer::accept_loop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

void HttpServer::serve(int client) {
    if (auto request = read_request(client)) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        HttpResponse response;
        try {
            response = handler_(*request);
        } catch (const std::exception& error) {
            response = HttpResponse::text(500, error.what());
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        if (response.announce_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        bool ok = send_all(client, head.data(), head.size());
        const std::size_t limit = std::min(response.body.size(), response.truncate_after.value_or(response.body.size()));
        const std::size_t chunk = response.chunk_size ? response.chunk_size : std::max<std::size_t>(limit, 1);
        for (std::size_t sent = 0; ok && sent < limit && !stopping_; sent += chunk) {
            ok = send_all(client, response.body.data() + sent, std::min(chunk, limit - sent));
            if (response.chunk_delay.count() > 0 && sent + chunk < limit) std::this_thread::sleep_for(response.chunk_delay);
        }
    }
    std::lock_guard lock(mutex_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

HttpResponse ranged_response(const HttpRequest& request, const std::string& content, const std::string& content_type) {
    HttpResponse response;
    response.headers.emplace_back("Content-Type", content_type);
    response.headers.emplace_back("Accept-Ranges", "bytes");
    const std::string range = request.header("range");
    if (range.rfind("bytes=", 0) != 0) {
        response.body = content;
        return response;
    }
    const std::string spec = range.substr(6);
    const auto dash = spec.find('-');
    std::size_t first = 0, last = content.empty() ? 0 : content.size() - 1;
    if (dash == 0) {  // suffix: the last N bytes
        const std::size_t n = std::stoul(spec.substr(1));
        first = content.size() > n ? content.size() - n : 0;
    } else {
        first = std::stoul(spec.substr(0, dash));
        if (dash + 1 < spec.size()) last = std::min(last, static_cast<std::size_t>(std::stoul(spec.substr(dash + 1))));
    }
    if (first >= content.size()) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
        return response;
    }
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                       std::to_string(content.size()));
    response.body = content.substr(first, last - first + 1);
    return response;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

HttpHandler static_files(std::filesystem::path root) {
    return [root = std::move(root)](const HttpRequest& request) {
        const std::filesystem::path relative = std::filesystem::path(request.path).relative_path();
        const std::filesystem::path file = root / relative;
        if (relative.empty() || request.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
            return HttpResponse::text(404, "not found");
        }
        const std::string extension = file.extension().string();
        const std::string type = extension == ".mp4"   ? "video/mp4"
                                 : extension == ".m4a" ? "audio/mp4"
                                 : extension == ".mpd" ? "application/dash+xml"
                                 : extension == ".vtt" ? "text/vtt"
                                 : extension == ".json" ? "application/json"
                                 : extension == ".html" ? "text/html; charset=utf-8"
                                                        : "application/octet-stream";
        return ranged_response(request, read_file(file), type);
    };
}

}  // namespace clipwell::testing
