#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "chat_stand_in.h"
#include "clipwell/articles/chat_client.h"
#include "clipwell/articles/chat_client_internal.h"
#include "clipwell/foundation/errors.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::error_text;
using clipwell::testing::make_test_certificate;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using namespace clipwell::testing;

// Characters of filler before a key, so that the key straddles the 500 characters an error quotes.
constexpr std::size_t QUOTED_FILLER = 495;

// The user message holds a line break, quotes and a backslash beside Chinese text, so JSON
// escaping is exercised. The exact body expected in the first test is built from these strings and
// has to change with them.
ChatRequest sample_request() {
    return {.model = "qwen3.7-plus", .messages = {{"system", "系统提示"}, {"user", "第一行\n\"引号\"\\"}}};
}

// Every text of an error chain, the error's own included.
std::string chain_text(const std::exception_ptr& error) {
    std::string text;
    // The line break after each text keeps neighbouring errors apart, so a search cannot match
    // across the end of one and the start of the next.
    walk_error_chain(error, [&](const std::exception& link) { text += std::string(link.what()) + "\n"; });
    return text;
}

// The message of the error a request to `base_url` ends with, and the text of its whole chain.
struct ChatFailure {
    std::string message;
    std::string chain;
};
// Builds a client for the URL and key, sends the sample request and turns the resulting
// ClipwellError into plain strings. An exception of another type is not caught here and fails the
// calling test.
ChatFailure chat_failure(const std::string& base_url, const std::string& key = TEST_API_KEY) {
    ChatClient client(base_url, key);
    try {
        _chat_content(client, sample_request());
    } catch (const ClipwellError& error) {
        // `std::current_exception` yields the error only while this handler is running, so the
        // chain has to be walked before the return leaves it.
        return {error.what(), chain_text(std::current_exception())};
    }
    // ADD_FAILURE does not stop the test. The empty result returned next lets the caller go on to
    // its own comparisons.
    ADD_FAILURE() << "no error";
    return {};
}

TEST(ChatClient, SendsTheExactRequestAndReturnsTheTrimmedContent) {
    ChatStandIn service({chat_answer("\n  {\"title\":\"标题\"}  \n")});
    ChatClient client(service.base_url(), TEST_API_KEY);
    EXPECT_EQ(_chat_content(client, sample_request()), "{\"title\":\"标题\"}");

    const auto requests = service.requests();
    // ASSERT stops the test here when the count is wrong, since indexing an empty vector below
    // would be undefined behaviour.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + TEST_API_KEY);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Compared as text rather than as parsed JSON, so the order of the fields, the unescaped
    // Chinese and the missing white space all count. In these raw strings `\n`, `\"` and `\\` are
    // the two-character JSON escapes of the sample's line break, quotes and backslash.
    EXPECT_EQ(requests[0].body,
              R"({"model":"qwen3.7-plus","messages":[{"role":"system","content":"系统提示"},)"
              R"({"role":"user","content":"第一行\n\"引号\"\\"}],"temperature":0,)"
              R"("response_format":{"type":"json_object"},"enable_thinking":false})");
}

TEST(ChatClient, AnswersThatFailToArriveEndWithTheirMessageAndNeverTheKey) {
    struct Case {
        const char* name;
        HttpResponse answer;
        std::string error;
    };
    // An empty `choices` array and an absent one share a message. The last four cases do too:
    // content that is empty, blank, null or an object is reported as empty content. The blank one
    // includes U+3000, the ideographic space, so trimming has to know more than ASCII white space.
    const std::vector<Case> cases = {
        {"error status quotes the service's answer",
         HttpResponse::json(R"({"error":{"message":"模型服务内部错误"}})", 500),
         R"(调用文章模型失败：HTTP Error 500: {"error":{"message":"模型服务内部错误"}})"},
        {"refused key", HttpResponse::json(R"({"error":{"code":"invalid_api_key"}})", 401),
         R"(调用文章模型失败：HTTP Error 401: {"error":{"code":"invalid_api_key"}})"},
        {"no choices", HttpResponse::json(R"({"choices":[]})"), "调用文章模型失败：回答中没有 choices"},
        {"choices missing", HttpResponse::json(R"({"id":"x"})"), "调用文章模型失败：回答中没有 choices"},
        {"no message", HttpResponse::json(R"({"choices":[{"index":0}]})"),
         "调用文章模型失败：回答的第一个 choice 没有 message"},
        {"not JSON", HttpResponse::text(200, "<html>"),
         "调用文章模型失败：[json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
         "while "
         "parsing value - invalid literal; last read: '<'"},
        {"empty content", chat_answer(""), "文章模型返回了空内容。"},
        {"white space only", chat_answer(" \n\u3000"), "文章模型返回了空内容。"},
        {"null content", chat_answer(nullptr), "文章模型返回了空内容。"},
        {"content not text", chat_answer(Json{{"title", "x"}}), "文章模型返回了空内容。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatStandIn service({c.answer});
        const ChatFailure failure = chat_failure(service.base_url());
        EXPECT_EQ(failure.message, c.error);
        // The expected message already rules out the key at the top level; this search extends
        // that to the nested errors.
        EXPECT_EQ(failure.chain.find(TEST_API_KEY), std::string::npos);
    }
}

TEST(ChatClient, AnswersThatEchoTheKeyAreQuotedWithTheKeyTakenOut) {
    const std::string key = TEST_API_KEY;
    // Past the quoted length the key would be cut in two, and its first half would survive a later search.
    const std::string filler(QUOTED_FILLER, 'x');
    struct Case {
        const char* name;
        HttpResponse answer;
        std::string error;
    };
    // In the second case the filler and the mask make 495 + 3 = 498 characters, which fits the
    // limit of 500. Cutting before masking would instead leave the first five characters of the
    // key. In the third case the parser stops at the control character in column 35: 16 characters
    // precede the key and the control character follows it, so the expected column holds for a key
    // of 18 characters and shifts with its length.
    const std::vector<Case> cases = {
        {"gateway echoing the request headers",
         HttpResponse::text(401, "Authorization: Bearer " + key + "\nX-Echo: " + key),
         "调用文章模型失败：HTTP Error 401: Authorization: Bearer ***\nX-Echo: ***"},
        {"key across the quoting limit", HttpResponse::text(502, filler + key),
         "调用文章模型失败：HTTP Error 502: " + filler + "***"},
        {"answer that is no JSON quoting the key",
         HttpResponse::text(200, "{\"auth\":\"Bearer " + key + "\x01\"}"),
         "调用文章模型失败：[json.exception.parse_error.101] parse error at line 1, column 35: syntax error "
         "while "
         "parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last "
         "read: "
         "'\"Bearer ***<U+0001>'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatStandIn service({c.answer});
        const ChatFailure failure = chat_failure(service.base_url());
        EXPECT_EQ(failure.message, c.error);
        // Searching for the first nine characters also finds a key that was cut off somewhere
        // after them, which a search for the whole key would miss.
        EXPECT_EQ(failure.chain.find(key.substr(0, 9)), std::string::npos);
    }
}

// A key made of the characters that escaping changes, quoted back by a gateway in the forms it may write it
// in.
TEST(ChatClient, AnswersThatEchoTheKeyEscapedAreQuotedWithEveryFormTakenOut) {
    // `/`, `+` and `=` are the characters that JSON, URL and HTML escaping may rewrite; the
    // doubled `=` at the end checks that masking reaches the last character.
    const std::string key = "sk-acc/k+y=z/Q9==";
    struct Case {
        const char* name;
        std::string quoted;
    };
    // The forms mix upper and lower case hex digits, decimal and hex references, and escaped with
    // plain characters inside one key. A search for a few fully encoded copies would therefore not
    // be enough: `sk-acc%2Fk+y%3Dz/Q9==` escapes one slash and leaves the other.
    const std::vector<Case> cases = {
        {"as written", key},
        {"JSON-escaped", "sk-acc\\/k+y=z\\/Q9=="},
        {"JSON unicode escapes", "sk-acc\\u002Fk\\u002by\\u003Dz\\u002FQ9\\u003d\\u003D"},
        {"percent-encoded", "sk-acc%2Fk%2By%3Dz%2FQ9%3D%3D"},
        {"percent-encoded in lower case", "sk-acc%2fk%2by%3dz%2fQ9%3d%3d"},
        {"partly percent-encoded", "sk-acc%2Fk+y%3Dz/Q9=="},
        {"HTML character references", "sk-acc&#47;k&#x2B;y&#61;z&#x2f;Q9&#61;&#61;"},
        {"every letter percent-encoded", "%73%6B%2D%61%63%63%2F%6B%2B%79%3D%7A%2F%51%39%3D%3D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `key=` and `&x=1` enclose the key so that the expected message shows the mask starting
        // and ending exactly at its borders. The final line break is absent from the expected
        // message.
        ChatStandIn service({HttpResponse::text(502, "bad gateway for key=" + c.quoted + "&x=1\n")});
        const ChatFailure failure = chat_failure(service.base_url(), key);
        EXPECT_EQ(failure.message, "调用文章模型失败：HTTP Error 502: bad gateway for key=***&x=1");
        // Fragments from the middle of the key, in several of the written forms, reveal a partial
        // replacement inside the nested errors, which the message comparison does not reach.
        for (const std::string& part : {std::string("k+y"), std::string("k%2By"), std::string("k%2by"),
                                        std::string("acc\\/k"), std::string("acc&#47;")})
            EXPECT_EQ(failure.chain.find(part), std::string::npos) << part;
    }
}

TEST(ChatClient, RedirectionIsAnErrorThatNamesTheStatusAndIsNotFollowed) {
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        // The target holds a valid completion, so a client that followed the redirect would
        // succeed and `elsewhere` would have recorded the request along with its key.
        ChatStandIn elsewhere({chat_answer("{}")});
        HttpResponse redirect = HttpResponse::text(status, "moved");
        redirect.headers.emplace_back("Location", elsewhere.base_url() + "/chat/completions");
        ChatStandIn service({redirect});
        ChatClient client(service.base_url(), TEST_API_KEY);
        EXPECT_EQ(error_text([&] { _chat_content(client, sample_request()); }),
                  "调用文章模型失败：服务要求把请求转向别处（HTTP " + std::to_string(status) +
                      "），为免密钥被带往别的地址，文章模型的请求不跟随转向。");
        EXPECT_EQ(service.requests().size(), 1u);
        EXPECT_TRUE(elsewhere.requests().empty());
    }
}

TEST(ChatClient, RefusedConnectionEndsAtOnce) {
    std::string url;
    {
        ChatStandIn service({});
        url = service.base_url();
    }
    const ChatFailure failure = chat_failure(url);
    EXPECT_TRUE(failure.message.starts_with("调用文章模型失败：")) << failure.message;
    // Leaving out the first letter matches both `Connect` and `connect`.
    EXPECT_NE(failure.message.find("onnect"), std::string::npos) << failure.message;
    EXPECT_EQ(failure.chain.find(TEST_API_KEY), std::string::npos);
}

TEST(ChatClient, MissingKeyIsReportedBeforeAnyRequest) {
    // The error comes from creating the client out of an empty configuration, so no server is
    // needed.
    EXPECT_EQ(error_text([] { _create_chat_client(Config{}); }),
              "缺少 DASHSCOPE_API_KEY，请在 .env 中配置。");
}

TEST(ChatClient, CancellationInterruptsAWaitingRequest) {
    // These three are declared before the server and thus destroyed after it, because its handler
    // uses them by reference until it returns.
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    HttpServer server([&](const HttpRequest&) {
        std::unique_lock lock(mutex);
        // The predicate covers a notification sent before the wait begins as well as spurious
        // wake-ups. The 20 seconds bound the handler if it is never released.
        released.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
        return chat_answer("{}");
    });
    ChatClient client(server.url("/v1"), TEST_API_KEY);
    const auto start = std::chrono::steady_clock::now();
    const CancellationCheck cancel = [&] {
        return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    };
    EXPECT_THROW(_chat_content(client, sample_request(), cancel), DownloadCancelled);
    // Cancellation starts after 300 ms and the handler holds its answer for up to 20 s, so
    // finishing within 5 s shows that the request was interrupted and did not just wait for the
    // answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
}

TEST(ChatClient, SpeaksHttpsToAServiceTrustedThroughTheEnvironment) {
    TempDir directory;
    const auto certificate = make_test_certificate(directory.path());
    // Two answers suffice for three clients: the first client rejects the certificate during the
    // TLS handshake, before an HTTP request is sent.
    ChatStandIn service({chat_answer("{\"ok\":true}"), chat_answer("{\"ok\":true}")},
                        {.keep_alive = true,
                         .tls_certificate = certificate.certificate,
                         .tls_private_key = certificate.private_key});
    ScopedEnv environment;
    // A host given without a scheme leads to an https base URL, which the assertion below
    // confirms. The certificate variables are cleared so that settings of the machine running the
    // test cannot decide the outcome.
    environment.set("CLIPWELL_MODEL_SERVICE_HOST", "127.0.0.1:" + std::to_string(service.server().port()))
        .unset("CURL_CA_BUNDLE")
        .unset("SSL_CERT_FILE")
        .unset("SSL_CERT_DIR");
    const Config config{.api_key = TEST_API_KEY};
    ASSERT_TRUE(config.text_base_url().starts_with("https://127.0.0.1:"));

    {
        // The system's store does not know the test's authority.
        ChatClient untrusted = _create_chat_client(config);
        const std::string error = error_text([&] { _chat_content(untrusted, sample_request()); });
        EXPECT_TRUE(error.starts_with("调用文章模型失败：")) << error;
        EXPECT_EQ(error.find(TEST_API_KEY), std::string::npos);
    }
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        SCOPED_TRACE(variable);
        // Declared inside the loop so that the two variables are tried one at a time, with a new
        // client for each.
        ScopedEnv trust;
        trust.set(variable, certificate.certificate.string());
        ChatClient client = _create_chat_client(config);
        EXPECT_EQ(_chat_content(client, sample_request()), "{\"ok\":true}");
    }
    const auto requests = service.requests();
    // Two requests for three attempts confirm that the rejected connection delivered nothing.
    // Index 1 is therefore the request made under `SSL_CERT_FILE`.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(requests[1].header("authorization"), std::string("Bearer ") + TEST_API_KEY);
}

}  // namespace
}  // namespace clipwell
