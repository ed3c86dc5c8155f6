/*
 * Checks how the connection probe turns the behaviour of a model service into an outcome, a
 * message for the user and details. Tests point the configured service address at a local server,
 * call `probe_chat_service`, and compare the result with the requests that server saw. The address
 * override has to be in place before the probe runs and stay until it returns. Two tests use a
 * server that accepts a request and stays silent, to cover cancellation and the time limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "chat_stand_in.h"
#include "clipwell/articles/chat_probe.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::make_test_certificate;
using clipwell::testing::TempDir;
using namespace clipwell::testing;
using Clock = std::chrono::steady_clock;

// The unusual model name makes it visible in the success message and in the request body that the
// configured model is the one probed.
const Config PROBED{.api_key = TEST_API_KEY, .article_model = "qwen-probe-model"};

TEST(ChatProbe, EachWayTheServiceAnswersHasItsOutcome) {
    TempDir directory;
    const auto certificate = make_test_certificate(directory.path());
    const HttpServerOptions https{.tls_certificate = certificate.certificate,
                                  .tls_private_key = certificate.private_key};
    std::uint16_t closed_port = 0;
    {
        ChatStandIn gone({});
        closed_port = gone.server().port();
    }
    struct Case {
        const char* name;
        std::vector<HttpResponse> answers;
        HttpServerOptions options;
        ChatProbeOutcome outcome;
        // Just the start is compared, because some messages go on with a port that differs from
        // run to run.
        const char* message_start;
        bool sent;  // whether the stand-in sees the request
    };
    // The status decides the result: 401 and 403 both mean a refused key, while 404 and 400 share
    // the outcome `failed` but advise the user differently. A 200 is not enough to pass, since an
    // empty `choices` array still counts as `failed`.
    const std::vector<Case> cases = {
        {"completion",
         {chat_answer("{\"ok\":true}")},
         {},
         ChatProbeOutcome::works,
         "连接成功：服务接受了这个 API Key，模型 qwen-probe-model 可以使用。",
         true},
        // A gateway that echoes the request must not bring the key into the message.
        {"key refused",
         {HttpResponse::text(401, std::string("Bearer ") + TEST_API_KEY)},
         {},
         ChatProbeOutcome::key_refused,
         "API Key 被拒绝（HTTP 401）",
         true},
        {"key forbidden",
         {HttpResponse::json(R"({"error":{"code":"AccessDenied"}})", 403)},
         {},
         ChatProbeOutcome::key_refused,
         "API Key 被拒绝（HTTP 403）",
         true},
        {"model unknown",
         {HttpResponse::json(R"({"error":{"code":"model_not_found"}})", 404)},
         {},
         ChatProbeOutcome::failed,
         "模型服务找不到这个模型（HTTP 404）。请检查模型名称和工作空间 ID。",
         true},
        {"request refused",
         {HttpResponse::json(R"({"error":{"message":"The model is not supported"}})", 400)},
         {},
         ChatProbeOutcome::failed,
         "模型服务拒绝了这个请求（HTTP 400）。请检查模型名称是否填写正确、这个 API Key 能否使用它。",
         true},
        {"answer without a completion",
         {HttpResponse::json(R"({"choices":[]})", 200)},
         {},
         ChatProbeOutcome::failed,
         "连接测试没有通过。请检查服务地址、模型名称和 API Key；服务或网络的原话见详细信息。",
         true},
        {"closed port", {}, {}, ChatProbeOutcome::unreachable, "无法连接到模型服务 http://127.0.0.1:", false},
        {"untrusted certificate",
         {chat_answer("{}")},
         https,
         ChatProbeOutcome::untrusted_certificate,
         "模型服务 https://127.0.0.1:",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatStandIn service(c.answers, c.options);
        const std::uint16_t port =
            std::string(c.name) == "closed port" ? closed_port : service.server().port();
        // A bare host and port selects https, as the certificate case needs; the other cases pass
        // an origin that includes its http scheme.
        ScopedServiceAddress at(c.options.tls_certificate ? "127.0.0.1:" + std::to_string(port)
                                                          : loopback_origin(port));

        const ChatProbeResult result = probe_chat_service(PROBED);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_TRUE(result.message.starts_with(c.message_start)) << result.message;
        EXPECT_EQ(result.message.find(TEST_API_KEY), std::string::npos);
        // The key must be absent from the details as well, because they quote the service's own
        // words, and the 401 case echoes the key back.
        EXPECT_EQ(result.details.find(TEST_API_KEY), std::string::npos);
        if (c.outcome == ChatProbeOutcome::failed) {
            EXPECT_TRUE(result.details.starts_with("调用文章模型失败：")) << result.details;
        }

        const auto requests = service.requests();
        // Where no request may arrive, the loop moves on below; otherwise this assertion guards
        // the use of `requests[0]`.
        ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(requests[0].target, "/compatible-mode/v1/chat/completions");
        EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + TEST_API_KEY);
        EXPECT_EQ(Json::parse(requests[0].body)["model"], "qwen-probe-model");
        // Keeps the probe to a tiny prompt, well short of a real article request.
        EXPECT_LT(requests[0].body.size(), 300u) << requests[0].body;
    }
}

TEST(ChatProbe, MissingKeyIsAnsweredWithoutAnyRequest) {
    ChatStandIn service({chat_answer("{}")});
    ScopedServiceAddress at(loopback_origin(service.server().port()));
    for (const char* key : {"", "  \t"}) {
        const ChatProbeResult result = probe_chat_service(Config{.api_key = key});
        EXPECT_EQ(result.outcome, ChatProbeOutcome::missing_key);
        EXPECT_EQ(result.message, "请先填写 API Key，再测试连接。");
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(ChatProbe, CancellingAWaitingProbeEndsItWithinASecond) {
    SilentChatService service;
    ScopedServiceAddress at(service.origin());
    std::optional<Clock::time_point> cancelled;
    // The callback starts to cancel once the service has seen the request, so the probe is truly
    // waiting for an answer. It stores the moment once and keeps returning true from then on,
    // which makes the one-second limit run from the cancellation and not from the start of the
    // probe.
    const ChatProbeResult result = probe_chat_service(PROBED, [&] {
        if (!cancelled && service.requests() > 0) cancelled = Clock::now();
        return cancelled.has_value();
    });
    // Has to come before `*cancelled`, which is undefined if the request never reached the
    // service.
    ASSERT_TRUE(cancelled);
    EXPECT_LT(Clock::now() - *cancelled, std::chrono::seconds(1));
    EXPECT_EQ(result.outcome, ChatProbeOutcome::cancelled);
    EXPECT_EQ(result.message, "已取消连接测试。");
}

TEST(ChatProbe, AServiceThatNeverAnswersCountsAsUnreachable) {
    SilentChatService service;
    ScopedServiceAddress at(service.origin());
    // The empty callback means no cancellation, so the 300 ms limit ends the wait. The expected
    // message gives this as 1 second: a limit below one second must not be shown as 0.
    const ChatProbeResult result = probe_chat_service(PROBED, {}, std::chrono::milliseconds(300));
    EXPECT_EQ(result.outcome, ChatProbeOutcome::unreachable);
    EXPECT_EQ(result.message,
              "无法连接到模型服务 " + service.origin() +
                  "/compatible-mode/v1：1 秒内没有回答。请检查网络连接和工作空间 ID，稍后再试。");
}

}  // namespace
}  // namespace clipwell
