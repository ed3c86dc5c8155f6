#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One HTTP session with its own cookie engine (libcurl): every request of a collection run goes through it,
// cookies set by one answer are sent with the next, and the whole cookie store can be saved for the
// extractor that downloads the episodes afterwards.
namespace download_collection {

struct HttpSessionSettings {
    std::optional<std::string> proxy;                  // HTTP or SOCKS proxy address; absent or empty: none
    std::vector<std::string> headers;                  // extra request headers, "Name: value"
    std::optional<std::filesystem::path> cookie_file;  // Netscape cookie file loaded at start
};

class HttpSession {
  public:
    explicit HttpSession(const HttpSessionSettings& settings);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // GET `url` and return the whole body. Transport failures and HTTP statuses of 400 and above throw
    // std::runtime_error.
    std::string get(const std::string& url);

    // The cookie store as a Netscape cookie file: session cookies and expired cookies included.
    std::string netscape_cookies() const;
    // Writes netscape_cookies() to `target`, readable by the user only.
    void save_cookies(const std::filesystem::path& target) const;

    static const char* const USER_AGENT;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes `content` to `path` (truncating), creating it readable and writable by the user only.
void write_private_file(const std::filesystem::path& path, const std::string& content);

}  // namespace download_collection
