/*
 * Checks the wording of article progress labels, the splitting of a typed tag list, and what a
 * failed article run reports and leaves on disk. The first two tests are plain tables of input and
 * expected result. The failure test builds a new task directory for each case, directs the model
 * address to a local scripted server, runs write_video_article, and then inspects both the
 * exception and the files. The server must exist before the address, which needs its port, and
 * both must live until the run has ended.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chat_stand_in.h"
#include "clipwell/download_service/article_steps.h"
#include "clipwell/foundation/atomic_file.h"
#include "test_support.h"

// The article stages as the window meets them: their labels, and failures that say what is kept.
namespace clipwell::download_service {
namespace {

namespace fs = std::filesystem;
using clipwell::ArticleStep;
using clipwell::testing::HttpResponse;
using clipwell::testing::TempDir;

TEST(ArticleSteps, LabelsFollowTheStages) {
    struct Case {
        clipwell::ArticleStepProgress progress;
        const char* label;
    };
    // The two numbers mean an attempt and its limit for plan and format, but a position and a
    // count for image. The assemble label shows no numbers, so its 0, 0 never reaches the text.
    for (const Case& each : {Case{{ArticleStep::plan, 2, 5}, "整理文章结构（第 2/5 次尝试）"},
                             Case{{ArticleStep::format, 1, 5}, "整理文章排版（第 1/5 次尝试）"},
                             Case{{ArticleStep::image, 2, 3}, "截取配图 2/3"},
                             Case{{ArticleStep::assemble, 0, 0}, "写入 article.md"}}) {
        SCOPED_TRACE(each.label);
        EXPECT_EQ(article_step_label(each.progress), each.label);
    }
}

TEST(ArticleTags, CommasOfEitherWidthSeparateTrimmedTagsOnce) {
    // The input splits at "，", "、" and "," into 科技, 生活, 科技, an empty piece and 旅行. The repeat and
    // the empty piece are dropped, and the first appearance sets the order.
    EXPECT_EQ(article_tags(" 科技，生活、 科技 ,,旅行 "), (std::vector<std::string>{"科技", "生活", "旅行"}));
    EXPECT_EQ(article_tags("单个"), std::vector<std::string>{"单个"});
    // Separators and blanks alone yield no tag, which is an error and not an empty list.
    for (const char* empty : {"", " ", "，、,", " ， "}) {
        SCOPED_TRACE(empty);
        EXPECT_THROW(article_tags(empty), clipwell::ClipwellError);
    }
}

// A task directory with a transcript and an earlier article, and a model service that fails as `answer` says.
TEST(ArticleSteps, AFailureSaysWhatIsKeptAndLeavesTheEarlierArticle) {
    struct Case {
        const char* name;
        std::vector<HttpResponse> answers;
        const char* reason;
    };
    // Well-formed JSON whose fields are all empty, so the refusal concerns its content. Its key
    // "title" is the fragment searched for below.
    const std::string refused =
        R"({"title": "", "description": "", "tags": [], "category": "", "images": []})";
    const std::vector<Case> cases = {
        {"key refused",
         {HttpResponse::text(401, "invalid api key")},
         "生成文章没有完成：文章模型服务不接受这个 API Key（HTTP "
         "401）。请在“文章模型设置”中检查密钥是否完整、仍然有效\n"},
        {"five refusals", std::vector<HttpResponse>(5, clipwell::testing::chat_answer(refused)),
         "文章模型连续 5 次给出的整理方案都没有完整保留视频里的原话，程序没有采用。可以再次开始重试，"
         "或在“文章模型设置”中换一个模型。"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TempDir work;
        clipwell::write_text_file(work.path() / "transcript.txt", "今天我们聊一聊练习。\n");
        clipwell::write_text_file(work.path() / "transcript.srt",
                                  "1\n00:00:00,000 --> 00:00:02,000\n今天我们聊一聊练习。\n");
        clipwell::write_text_file(work.path() / "article.md", "earlier article\n");
        clipwell::testing::ChatStandIn service(each.answers);
        clipwell::testing::ScopedServiceAddress address(
            clipwell::testing::loopback_origin(service.server().port()));
        ArticleRequest request{.config = GUI_TRANSCRIPTION_CONFIG};
        request.config.api_key = clipwell::testing::TEST_API_KEY;
        std::vector<std::string> lines;
        const DownloadCallbacks callbacks{.log = [&](const std::string& line) { lines.push_back(line); }};
        try {
            write_video_article(request, {.work_dir = work.path(), .output_root = work.path().parent_path()},
                                callbacks);
            // A non-fatal failure, so the file checks after the try block still run when nothing
            // is thrown.
            ADD_FAILURE() << "no failure";
        } catch (const clipwell::ClipwellError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(message.starts_with(std::string("生成文章没有完成："))) << message;
            EXPECT_NE(message.find(each.reason), std::string::npos) << message;
            EXPECT_NE(message.find("视频和文字稿都已保存。"), std::string::npos) << message;
            EXPECT_EQ(message.find(clipwell::testing::TEST_API_KEY), std::string::npos) << message;
            // What the service or the checks said stays the cause: the log's details.
            const std::string given = std::string(each.name) == "five refusals" ? "title" : "invalid api key";
            EXPECT_EQ(message.find(given), std::string::npos) << message;
            EXPECT_NE(clipwell::error_message(error.cause()).find(given), std::string::npos);
        }
        // The earlier article must survive unchanged, and no draft may remain beside it.
        EXPECT_EQ(clipwell::testing::read_file(work.path() / "article.md"), "earlier article\n");
        EXPECT_FALSE(fs::exists(work.path() / "article.draft.json"));
    }
}

}  // namespace
}  // namespace clipwell::download_service
