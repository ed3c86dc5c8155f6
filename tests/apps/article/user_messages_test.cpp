#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chat_stand_in.h"
#include "clipwell/article_pipeline/pipeline.h"
#include "clipwell/article_pipeline/pipeline_internal.h"
#include "clipwell/articles/chat_client_internal.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/batch/batch.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/transcription/model_files.h"
#include "test_support.h"

// What the article command line prints after "错误：" and what the batch writes into the workbook is read by
// Chinese-speaking users: on each road that used to end in a library's or a developer's English, the message
// is the program's own error and says the reason in Chinese first; a library's text may follow as the cause.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::make_test_certificate;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using namespace clipwell::testing;

// The words a message leads with: after the chat client's own prefix, up to the first colon or parenthesis.
std::string lead(std::string message) {
    // Without this step the search below would stop at the prefix's own colon, and its Chinese
    // words would hide an English reason behind them.
    for (const std::string prefix : {"调用文章模型失败："}) {
        if (message.starts_with(prefix)) message.erase(0, prefix.size());
    }
    std::size_t end = message.size();
    // A mark that is not found yields npos, the largest value, so it cannot shorten the result;
    // with no mark at all the whole message is returned.
    for (const std::string mark : {"：", "（", "(", ":"}) end = std::min(end, message.find(mark));
    return message.substr(0, end);
}

// In UTF-8 each byte of a non-ASCII character is 0x80 or above. The cast matters because a signed
// char would make such bytes negative. Empty text counts as ASCII, so a message without leading
// words fails the check too.
bool ascii_only(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The message of the program's own error that `road` ends with.
std::string own_error(const std::function<void()>& road) {
    // Other standard exceptions and a normal return yield a text that opens with a parenthesis. It
    // matches no expected start and its lead is empty, so both checks fail and the printed message
    // shows what happened.
    try {
        road();
    } catch (const ClipwellError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("(not the program's own error) ") + error.what();
    }
    return "(no error)";
}

std::string chat_failure(const HttpResponse& answer) {
    ChatStandIn service({answer});
    ChatClient client(service.base_url(), TEST_API_KEY);
    return own_error([&] { _chat_content(client, {.model = "m", .messages = {{"user", "问"}}}); });
}

TEST(UserMessages, EveryRoadEndsWithAChineseReason) {
    TempDir dir;
    const fs::path work = dir.path();
    // Four Chinese characters take three bytes each, so C3 is byte 13. It needs a continuation
    // byte, but a parenthesis follows, hence the position in the expected message.
    write_text_file(work / "transcript.txt", "第一句。\xC3(\n");
    // The brackets balance, so the depth of 300 is the sole reason for refusal; the limit is 256.
    write_text_file(work / "deep.json", std::string(300, '[') + std::string(300, ']'));
    fs::create_directories(work / "unreadable.json");
    write_text_file(work / "not-a-folder", "");

    std::string refused_url;
    {
        ChatStandIn gone({});
        refused_url = gone.base_url();
    }
    fs::create_directories(dir / "tls");
    const auto certificate = make_test_certificate(dir / "tls");
    // A valid answer is queued, which leaves the certificate as the thing that can fail.
    ChatStandIn untrusted({chat_answer("{}")}, {.tls_certificate = certificate.certificate,
                                                .tls_private_key = certificate.private_key});
    ScopedEnv environment;
    // These variables can name other trusted certificates, so they are cleared to keep the
    // machine's own setup from deciding the outcome.
    environment.unset("CURL_CA_BUNDLE").unset("SSL_CERT_FILE").unset("SSL_CERT_DIR");
    const auto chat_at = [](const std::string& url) {
        ChatClient client(url, TEST_API_KEY);
        return own_error([&] { _chat_content(client, {.model = "m", .messages = {{"user", "问"}}}); });
    };

    struct Case {
        const char* road;
        std::string message;
        std::string expected_start;
    };
    // The calls run while this table is built, so the servers, files and environment above must be
    // ready by then.
    const std::vector<Case> cases = {
        {"an answer that is no object", chat_failure(HttpResponse::json("[1]")),
         "调用文章模型失败：回答不是 JSON 对象"},
        {"an answer without choices", chat_failure(HttpResponse::json("{}")),
         "调用文章模型失败：回答中没有 choices"},
        {"a choice without a message", chat_failure(HttpResponse::json(R"({"choices":[{}]})")),
         "调用文章模型失败：回答的第一个 choice 没有 message"},
        {"a refused connection", chat_at(refused_url),
         "调用文章模型失败：无法连接到服务器（连接被拒绝或无法到达）（"},
        {"a certificate nobody trusts", chat_at(untrusted.base_url()),
         "调用文章模型失败：服务器的证书不受信任（"},
        {"a new workbook that cannot be made",
         own_error([&] { create_batch_workbook(work / "not-a-folder" / "video_tasks.xlsx"); }),
         "无法新建批处理表格 " + path_to_utf8(work / "not-a-folder" / "video_tasks.xlsx") + "："},
        {"a transcript that is not UTF-8 (polish)",
         own_error([&] { _require_text(work / "transcript.txt", "polish"); }),
         "transcript.txt 不是 UTF-8 文本（第 13 个字节无效）：请把它另存为 UTF-8 编码后再运行。"},
        {"a transcript that is not UTF-8 (assemble)", own_error([&] {
             // Assembling reads the same transcript.txt from the work folder, and must refuse it
             // with the same words as the polish stage.
             assemble_markdown({.title = "题", .markdown = "# 题\n\n第一句。"}, VideoMetadata{}, work);
         }),
         "transcript.txt 不是 UTF-8 文本（第 13 个字节无效）：请把它另存为 UTF-8 编码后再运行。"},
        {"a stored file nested too deep", own_error([&] { _load_json_file(work / "deep.json", "images"); }),
         "deep.json 不可用：JSON 数据嵌套超过 256 层，不可接受。"},
        {"a stored file the system cannot read",
         own_error([&] { _load_json_file(work / "unreadable.json", "images"); }),
         "无法读取 unreadable.json："},
        {"a compute type the engine does not know",
         own_error([] { whisper_model_file_name("large-v3-turbo", "int4"); }),
         "不支持的 whisper_compute_type：int4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        EXPECT_TRUE(c.message.starts_with(c.expected_start)) << c.message;
        EXPECT_FALSE(ascii_only(lead(c.message))) << c.message;
    }
}

}  // namespace
}  // namespace clipwell
