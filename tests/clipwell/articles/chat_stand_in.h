#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "clipwell/articles/chat_client.h"
#include "clipwell/foundation/json_io.h"
#include "http_server.h"
#include "test_support.h"

// The hosted chat-completions service on loopback: replays scripted answers in order, records every request
// and keeps connections open between requests as the real service does.
namespace clipwell::testing {

using clipwell::testing::HttpRequest;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;
using clipwell::testing::HttpServerOptions;

inline constexpr const char* TEST_API_KEY = "sk-test-3f9a1c0b7d";

// The plain-HTTP origin of a loopback stand-in, as CLIPWELL_MODEL_SERVICE_HOST names it.
inline std::string loopback_origin(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// A successful completion whose first choice carries `content`.
inline HttpResponse chat_answer(const Json& content) {
    const Json answer = {{"id", "chatcmpl-test"},
                         {"object", "chat.completion"},
                         {"choices",
                          {{{"index", 0},
                            {"message", {{"role", "assistant"}, {"content", content}}},
                            {"finish_reason", "stop"}}}}};
    return HttpResponse::json(answer.dump());
}

class ChatStandIn {
  public:
    explicit ChatStandIn(std::vector<HttpResponse> answers, HttpServerOptions options = {.keep_alive = true})
        : answers_(answers.begin(), answers.end()),
          server_([this](const HttpRequest&) { return next(); }, std::move(options)) {}

    std::string base_url() const { return server_.url("/compatible-mode/v1"); }
    std::vector<HttpRequest> requests() const { return server_.requests(); }
    std::size_t connections() const { return server_.connections(); }
    HttpServer& server() { return server_; }

    // The messages of each request received, as sent.
    std::vector<Json> messages() const {
        std::vector<Json> all;
        for (const auto& request : requests()) all.push_back(Json::parse(request.body)["messages"]);
        return all;
    }

  private:
    HttpResponse next() {
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return HttpResponse::text(500, "no scripted answer left");
        HttpResponse answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    std::mutex mutex_;
    std::deque<HttpResponse> answers_;
    HttpServer server_;
};

// Takes each request and answers only when it goes: a service that is reached but never answers.
class SilentChatService {
  public:
    SilentChatService()
        : server_([this](const HttpRequest&) {
              std::unique_lock lock(mutex_);
              released_.wait(lock, [this] { return done_; });
              return chat_answer("{}");
          }) {}
    ~SilentChatService() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        released_.notify_all();
    }
    std::string origin() const { return loopback_origin(server_.port()); }
    std::size_t requests() const { return server_.requests().size(); }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    HttpServer server_;  // last: stopped before the rest goes
};

// Points Config::text_base_url() at `origin` ("http://127.0.0.1:PORT", or "127.0.0.1:PORT" for HTTPS) for one
// scope, trusting no certificate authority that a test did not name.
class ScopedServiceAddress {
  public:
    explicit ScopedServiceAddress(const std::string& origin) {
        environment_.set("CLIPWELL_MODEL_SERVICE_HOST", origin)
            .unset("CURL_CA_BUNDLE")
            .unset("SSL_CERT_FILE")
            .unset("SSL_CERT_DIR");
    }

  private:
    clipwell::testing::ScopedEnv environment_;
};

}  // namespace clipwell::testing
