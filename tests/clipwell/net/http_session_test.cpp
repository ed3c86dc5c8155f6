/*
 * Drives HttpSession against in-process servers whose handlers script each answer, and checks what
 * was sent, what came back and which error a failure turns into. Stalled or slow handlers let the
 * cancellation and timeout tests measure how soon a request ends, with a gate to release a handler
 * that is still waiting. The last test needs no network: it passes a made-up environment to the
 * function that chooses the certificate authorities.
 */
#include "clipwell/net/http_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>

#include "clipwell/net/curl_handles.h"
#include "http_server.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::error_text;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;
using Clock = std::chrono::steady_clock;

// Error texts are searched for this value, so it must not occur in a URL, a body or a message used
// by the test, or the search would hit by accident.
constexpr const char* SECRET = "sk-do-not-print-7f3a";

// Holds a handler until the test lets it go, so a stalled answer never outlives its test.
class Gate {
  public:
    // The wait ends after ten seconds even if nobody opens the gate, so a handler cannot hang
    // forever. It returns the same way in both cases.
    void wait() const { released_.wait_for(std::chrono::seconds(10)); }
    void open() {
        // A second set_value on one promise throws, and open() runs again from the destructor
        // after a test has called it; the exchange lets only the first call through.
        if (!opened_.exchange(true)) promise_.set_value();
    }
    ~Gate() { open(); }

  private:
    std::promise<void> promise_;
    // Initialised from promise_, so it has to be declared after it: members are built in the order
    // of declaration.
    std::shared_future<void> released_ = promise_.get_future().share();
    std::atomic<bool> opened_{false};
};

// Every text of the chain of what `function` throws, joined.
template <class Function>
std::string error_chain_text(Function&& function) {
    try {
        function();
    } catch (...) {
        std::string text;
        // The whole chain is collected, not just the outermost error, because a secret could sit
        // in the text of a nested cause. This has to happen inside the handler, where
        // std::current_exception() still refers to the caught error.
        walk_error_chain(std::current_exception(), [&](const std::exception& error) {
            text += error.what();
            text += "\n";
        });
        return text;
    }
    return "(no error)";
}

TEST(HttpSession, PostsJsonWithSessionAndRequestHeadersThenGetsAgain) {
    HttpServer server([](const clipwell::testing::HttpRequest& request) {
        return HttpResponse::json(request.method == "POST" ? R"({"answer":"好"})" : "plain");
    });
    // Headers given here go out with every request of the session, while those passed to post_json
    // belong to that one call.
    HttpSession session({.headers = {"Referer: https://example.test/"}});
    const std::string body = R"({"model":"m","messages":[{"role":"user","content":"你好"}]})";

    EXPECT_EQ(session.post_json(server.url("/v1/chat/completions"), body, {"Authorization: Bearer token-1"}),
              R"({"answer":"好"})");
    // Reusing the session for a GET after a POST brings out leftover state: a method, body or
    // token that stayed set would show in the second recorded request.
    EXPECT_EQ(session.get(server.url("/after?x=1")), "plain");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer token-1");
    EXPECT_EQ(requests[0].header("referer"), "https://example.test/");
    EXPECT_EQ(requests[0].header("user-agent"), HttpSession::USER_AGENT);
    // libcurl can add "Expect: 100-continue" to a POST and then hold back the body while it waits
    // for the server's go-ahead, which the session must avoid.
    EXPECT_EQ(requests[0].header("expect"), "");
    // The request's own headers and body do not stick to the session.
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/after?x=1");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("authorization"), "");
    EXPECT_EQ(requests[1].header("referer"), "https://example.test/");
}

TEST(HttpSession, ErrorStatusKeepsTheBodyOutOfTheText) {
    HttpServer server([](const auto&) { return HttpResponse::json(R"({"error":"overloaded"})", 503); });
    HttpSession session({});
    try {
        session.get(server.url("/busy"));
        FAIL() << "no error";
    } catch (const HttpStatusError& error) {
        EXPECT_STREQ(error.what(), "HTTP Error 503");
        EXPECT_EQ(error.status(), 503);
        // The body stays available to callers that want the details, while what() carries the
        // status alone and can be shown or logged without the server's words.
        EXPECT_EQ(error.body(), R"({"error":"overloaded"})");
    }
}

// The limit is inclusive: 4096 bytes pass and 4097 fail. An announced length can be judged before
// the body arrives, but without one the size is known only by counting what comes in, so both ways
// are tried. The message names small limits in bytes and the default one in MiB.
TEST(HttpSession, AnswersAreBoundedInSize) {
    struct Case {
        const char* name;
        std::size_t body_size;
        bool announce_length;
        std::size_t limit;
        const char* expected;  // nullptr: the whole body arrives
    };
    const Case cases[] = {
        {"exactly the limit", 4096, true, 4096, nullptr},
        {"announced over the limit", 4097, true, 4096, "服务器的回答超过上限（4096 字节），已停止接收。"},
        {"unannounced over the limit", 100'000, false, 4096,
         "服务器的回答超过上限（4096 字节），已停止接收。"},
        {"unannounced under the limit", 4000, false, 4096, nullptr},
        {"the default limit", HTTP_ANSWER_MAX_BYTES + 1, true, HTTP_ANSWER_MAX_BYTES,
         "服务器的回答超过上限（64 MiB），已停止接收。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const auto&) {
            HttpResponse response = HttpResponse::text(200, std::string(c.body_size, 'x'));
            response.announce_length = c.announce_length;
            return response;
        });
        HttpSession session({.max_answer_bytes = c.limit});
        if (c.expected == nullptr) {
            EXPECT_EQ(session.get(server.url("/")).size(), c.body_size);
            continue;
        }
        try {
            session.get(server.url("/"));
            ADD_FAILURE() << "no error";
        } catch (const ClipwellError& error) {
            EXPECT_STREQ(error.what(), c.expected);
        }
    }
}

// Both cases would run for seconds if left alone: the stalled handler waits up to ten, and the
// slow body sends 50 bytes one at a time with 100 ms between them, about 5 s. An end soon after
// the 300 ms mark can therefore only come from the cancel check.
TEST(HttpSession, CancellationStopsARequestInFlightAtOnce) {
    struct Case {
        const char* name;
        bool stall_before_answer;  // otherwise a body that trickles in byte by byte
    };
    for (const Case c : {Case{"stalled before the answer", true}, Case{"slow body", false}}) {
        SCOPED_TRACE(c.name);
        // Declared before the server, so it is destroyed after it; the handler keeps a reference
        // to the gate.
        Gate gate;
        HttpServer server([&](const auto&) {
            if (c.stall_before_answer) gate.wait();
            HttpResponse response = HttpResponse::text(200, std::string(50, 'x'));
            response.chunk_size = 1;
            response.chunk_delay = std::chrono::milliseconds(100);
            return response;
        });
        const auto cancel_at = Clock::now() + std::chrono::milliseconds(300);
        int asked = 0;
        HttpSession session({.cancel_check = [&] {
            ++asked;
            return Clock::now() >= cancel_at;
        }});
        EXPECT_THROW(session.get(server.url("/slow")), DownloadCancelled);
        // Measured from the moment the check starts to answer true, not from the start of the
        // request. Staying under 250 ms requires the check to be asked often even while no data
        // arrives.
        const auto late = Clock::now() - cancel_at;
        EXPECT_LT(late, std::chrono::milliseconds(250));
        EXPECT_GT(asked, 1);
        // Frees the handler before the server is torn down; the gate's own destructor would run
        // only after that.
        gate.open();
    }
}

TEST(HttpSession, CancelledBeforeStartingSendsNothing) {
    HttpServer server([](const auto&) { return HttpResponse::text(200, "unused"); });
    // The check is true from the first time it is asked, so an empty request list shows that it is
    // asked before anything is sent.
    HttpSession session({.cancel_check = [] { return true; }});
    EXPECT_THROW(session.post_json(server.url("/"), "{}"), DownloadCancelled);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpSession, AnswerThatStopsArrivingTimesOut) {
    Gate gate;
    HttpServer server([&](const auto&) {
        gate.wait();
        return HttpResponse::text(200, "late");
    });
    // The handler can stall for up to ten seconds, so an end within four must come from this
    // one-second limit.
    HttpSession session({.read_timeout = std::chrono::milliseconds(1000)});
    const auto started = Clock::now();
    const std::string text = error_text([&] { session.get(server.url("/")); });
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    // libcurl uses this wording when a transfer stays below its minimum speed, which tells the
    // stall limit apart from a limit on the total time.
    EXPECT_NE(text.find("too slow"), std::string::npos) << text;
    gate.open();
}

TEST(HttpSession, TheBearerTokenNeverAppearsInAnErrorText) {
    HttpServer refusing([](const auto&) { return HttpResponse::json(R"({"error":"bad key"})", 401); });
    HttpServer oversized([](const auto&) { return HttpResponse::text(200, std::string(5000, 'x')); });
    HttpServer closed([](const auto&) { return HttpResponse::text(200, ""); });
    // The address is taken while the server still runs. Once it has stopped nothing listens there,
    // and the connection attempt fails.
    const std::string unreachable = closed.url("/");
    closed.stop();
    const std::map<std::string, std::string> cases = {
        {"error status", refusing.url("/chat/completions")},
        {"oversized answer", oversized.url("/chat/completions")},
        {"connection refused", unreachable},
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        // With a limit of 1000 the 5000-byte answer is refused, so the three cases fail in three
        // different ways: by status, by size and in the connection itself.
        HttpSession session({.max_answer_bytes = 1000});
        // The init-capture gives the lambda a plain reference to url, because some compilers
        // refuse to capture a structured binding directly.
        const std::string text = error_chain_text([&, &url = url] {
            session.post_json(url, "{}", {std::string("Authorization: Bearer ") + SECRET});
        });
        // Without this check a call that did not fail would pass the search below unnoticed.
        EXPECT_NE(text, "(no error)");
        EXPECT_EQ(text.find(SECRET), std::string::npos) << text;
    }
}

// The lookup is passed in as a function, so no case touches the environment of the test process.
// CURL_CA_BUNDLE also switches off SSL_CERT_DIR, whereas SSL_CERT_FILE is used together with it.
TEST(HttpSession, CertificateAuthoritiesComeFromTheEnvironmentAsCurlReadsThem) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Environment environment;
        std::optional<std::string> bundle;
        std::optional<std::string> directory;
    };
    const Case cases[] = {
        {"nothing set: the system store", {}, std::nullopt, std::nullopt},
        {"CURL_CA_BUNDLE wins over the rest",
         {{"CURL_CA_BUNDLE", "/a.pem"}, {"SSL_CERT_FILE", "/b.pem"}, {"SSL_CERT_DIR", "/certs"}},
         "/a.pem",
         std::nullopt},
        {"SSL_CERT_FILE and SSL_CERT_DIR together",
         {{"SSL_CERT_FILE", "/b.pem"}, {"SSL_CERT_DIR", "/certs"}},
         "/b.pem",
         "/certs"},
        {"SSL_CERT_DIR alone", {{"SSL_CERT_DIR", "/certs"}}, std::nullopt, "/certs"},
        {"empty values count as unset",
         {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", "/b.pem"}, {"SSL_CERT_DIR", ""}},
         "/b.pem",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen =
            detail::certificate_authorities([&](const char* name) -> std::optional<std::string> {
                // A variable set to an empty value comes back as an empty string, not as nullopt,
                // so treating it as unset is left to the function under test.
                const auto it = c.environment.find(name);
                if (it == c.environment.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(chosen.bundle, c.bundle);
        EXPECT_EQ(chosen.directory, c.directory);
    }
}

}  // namespace
}  // namespace clipwell
