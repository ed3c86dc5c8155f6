/*
 * Lets client tests run against a server on the local machine and read back what was sent.
 * LoopbackApi passes each request to the test's handler and directs the API hosts to itself
 * through environment variables, so it has to exist before a client builds its addresses.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clipwell/collection/clients.h"
#include "clipwell/foundation/url.h"
#include "http_server.h"
#include "test_support.h"

namespace clipwell::collection::testing_support {

using clipwell::testing::HttpHandler;
using clipwell::testing::HttpRequest;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;

inline std::string query_value(const HttpRequest& request, const std::string& name) {
    return first_query_value(request.query, name).value_or("");
}

// A loopback server standing in for both platforms' web APIs: the API hosts point at it for one test.
class LoopbackApi {
  public:
    explicit LoopbackApi(HttpHandler handler) : server_(std::move(handler)) {
        std::string origin = server_.url("/");
        // Drops the closing slash, since the API paths bring their own.
        origin.pop_back();
        env_.set("CLIPWELL_DOUYIN_WEB_HOST", origin)
            .set("CLIPWELL_BILIBILI_API_HOST", origin)
            .unset("CLIPWELL_BILIBILI_WEB_HOST");
    }

    HttpServer& server() { return server_; }
    std::vector<HttpRequest> requests() const { return server_.requests(); }
    std::vector<HttpRequest> requests_to(const std::string& path) const {
        std::vector<HttpRequest> matching;
        for (auto& request : server_.requests()) {
            if (request.path == path) matching.push_back(request);
        }
        return matching;
    }

  private:
    // Members are destroyed in reverse order, so the server goes before the environment settings.
    clipwell::testing::ScopedEnv env_;
    HttpServer server_;
};

// Records the pauses between attempts instead of sleeping.
struct RecordedPauses {
    std::vector<double> seconds;
    ClientHooks hooks() {
        // The hook keeps a pointer to this object, which must stay in place while a client uses
        // it.
        return ClientHooks{[this](double pause) { seconds.push_back(pause); }, {}};
    }
};

using clipwell::testing::error_text;

}  // namespace clipwell::collection::testing_support
