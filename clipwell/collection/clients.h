#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clipwell/collection/values.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/net/http_session.h"

// Clients of the web APIs that list a Douyin collection ("mix") and a Bilibili series. A client is opened
// before its first request and closed when the collection run ends (ClientScope does both); all requests of
// a run share one HTTP session and so one set of cookies, which export_cookies hands to the episode
// downloads.
namespace clipwell::collection {

// Replaces the network completely when given: (endpoint, query) → the decoded answer.
using RequestFunction = std::function<Json(const std::string& endpoint, const Json& query)>;
// Blocks for the given number of seconds between attempts.
using PauseFunction = std::function<void(double seconds)>;
// Writes the cookies of the browser cookie source `cookies_from_browser` ("BROWSER[:PROFILE]") to `target` in
// the Netscape cookie file format.
using BrowserCookieExporter =
    std::function<void(const std::string& cookies_from_browser, const std::filesystem::path& target)>;

// Seams for tests and for the extractor; empty members take the defaults (a real sleep, the extractor's
// browser cookie export, never cancelled).
struct ClientHooks {
    PauseFunction pause{};
    BrowserCookieExporter export_browser_cookies{};
    // Asked while a request is in flight, which then stops at once with DownloadCancelled.
    clipwell::CancellationCheck cancel_check{};
};

class CollectionClient {
  public:
    virtual ~CollectionClient();
    CollectionClient(const CollectionClient&) = delete;
    CollectionClient& operator=(const CollectionClient&) = delete;

    // Scope entry and exit; see ClientScope. A client is opened once and not reopened after closing.
    void open();
    void close() noexcept;
    bool is_open() const { return state_ == State::open; }

    // The validated top-level object of one GET of `endpoint` with `query` (keys in order, form-encoded).
    Json request_json(const std::string& endpoint, const Json& query);

    // Writes the session's cookies to `target` as a Netscape cookie file (an empty file when a request
    // function stands in for the network).
    void export_cookies(const std::filesystem::path& target) const;

    const std::optional<std::string>& proxy() const { return proxy_; }
    const std::optional<std::string>& cookies_from_browser() const { return cookies_from_browser_; }
    int retries() const { return retries_; }

  protected:
    CollectionClient(std::optional<std::string> proxy, std::optional<std::string> cookies_from_browser,
                     int retries, RequestFunction request_function, ClientHooks hooks);

    virtual const char* client_name() const = 0;
    virtual std::string failure_prefix() const = 0;
    virtual const Json& validate(const Json& value) const = 0;
    virtual std::vector<std::string> session_headers() const { return {}; }

  private:
    enum class State { created, open, closed };

    void require_session() const;
    std::unique_ptr<clipwell::HttpSession> open_session() const;

    std::optional<std::string> proxy_;
    std::optional<std::string> cookies_from_browser_;
    int retries_;
    RequestFunction request_function_;
    ClientHooks hooks_;
    State state_ = State::created;
    std::unique_ptr<clipwell::HttpSession> session_;
};

class DouyinCollectionClient : public CollectionClient {
  public:
    DouyinCollectionClient(std::optional<std::string> proxy, std::optional<std::string> cookies_from_browser,
                           int retries = 3, RequestFunction request_function = {}, ClientHooks hooks = {});

    // The `aweme_detail` object of one video.
    Json video_detail(const std::string& video_id);
    // One page of a collection's videos.
    Json collection_page(const std::string& collection_id, long long cursor);

  protected:
    const char* client_name() const override { return "DouyinCollectionClient"; }
    std::string failure_prefix() const override { return "读取抖音合集接口失败："; }
    const Json& validate(const Json& value) const override;
};

class BilibiliCollectionClient : public CollectionClient {
  public:
    BilibiliCollectionClient(std::optional<std::string> proxy,
                             std::optional<std::string> cookies_from_browser, int retries = 3,
                             RequestFunction request_function = {}, ClientHooks hooks = {});

    // The whole validated answers.
    Json series_info(const std::string& series_id);
    Json series_page(const std::string& uploader_id, const std::string& series_id, long long page);

  protected:
    const char* client_name() const override { return "BilibiliCollectionClient"; }
    std::string failure_prefix() const override { return "读取 Bilibili 合集接口失败："; }
    const Json& validate(const Json& value) const override;
    std::vector<std::string> session_headers() const override;
};

// Opens a client for one scope and closes it on every way out; a failure that ends the scope passes on
// unchanged.
template <class Client>
class ClientScope {
  public:
    explicit ClientScope(Client& client) : client_(client) { client_.open(); }
    ~ClientScope() { client_.close(); }
    ClientScope(const ClientScope&) = delete;
    ClientScope& operator=(const ClientScope&) = delete;
    Client& operator*() const { return client_; }
    Client* operator->() const { return &client_; }

  private:
    Client& client_;
};

}  // namespace clipwell::collection
