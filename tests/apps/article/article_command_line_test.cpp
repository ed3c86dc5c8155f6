#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "apps/article/command_line.h"
#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/article_pipeline/pipeline.h"
#include "clipwell/article_pipeline/pipeline_internal.h"
#include "clipwell/articles/picture_record.h"
#include "clipwell/articles/screenshots.h"
#include "clipwell/batch/batch.h"
#include "clipwell/batch/batch_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/console_interrupt.h"
#include "clipwell/foundation/console_interrupt_internal.h"
#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/text.h"
#include "clipwell/media/media_files.h"
#include "clipwell/transcription/model_files.h"
#include "clipwell/transcription/transcript.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "planning_chat_model.h"
#include "processes.h"
#include "program_run.h"
#include "synthetic_whisper_model.h"
#include "test_support.h"

// The article command line end to end: the built executable, a loopback video site read by the real yt-dlp,
// the real speech engine on a synthetic model, and a loopback chat model that plans articles.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using namespace clipwell::testing;
using testing::PlanningChatModel;
using Clock = std::chrono::steady_clock;

// The page's path and title; the extractor's generic reader numbers the one video of a page.
const std::string PAGE_ID = "talk";
const std::string PAGE_TITLE = "关于写作的一次分享";
const std::string VIDEO_ID = "talk-1";
const std::string VIDEO_TITLE = "关于写作的一次分享 (1)";
const std::string ARTICLE_TITLE = "写作的三个习惯";

// A video page whose only content is an HTML5 video, as the extractor's generic reader understands it.
class VideoSite {
  public:
    explicit VideoSite(std::string clip)
        : clip_(std::move(clip)), server_([this](const HttpRequest& r) { return handle(r); }) {}

    std::string page_url() const { return server_.url("/watch/" + PAGE_ID); }
    void set_slow(bool slow) {
        std::lock_guard lock(mutex_);
        slow_ = slow;
    }
    int page_reads() const { return count("/watch/" + PAGE_ID); }
    int media_reads() const { return count("/media/" + PAGE_ID + ".mp4"); }
    std::size_t requests() const { return server_.requests().size(); }

  private:
    int count(const std::string& path) const {
        int found = 0;
        for (const auto& request : server_.requests())
            found += request.path == path && request.method == "GET";
        return found;
    }
    HttpResponse handle(const HttpRequest& request) {
        if (request.path == "/watch/" + PAGE_ID) {
            return HttpResponse::text(200,
                                      "<html><head><title>" + PAGE_TITLE +
                                          "</title></head><body><video src=\"/media/" + PAGE_ID +
                                          ".mp4\" controls></video></body></html>",
                                      "text/html; charset=utf-8");
        }
        if (request.path == "/media/" + PAGE_ID + ".mp4") {
            HttpResponse response = ranged_response(request, clip_, "video/mp4");
            std::lock_guard lock(mutex_);
            if (slow_) {
                response.chunk_size = 512;
                response.chunk_delay = std::chrono::milliseconds(200);
            }
            return response;
        }
        return HttpResponse::text(404, "no such page");
    }

    std::string clip_;
    mutable std::mutex mutex_;
    bool slow_ = false;
    HttpServer server_;
};

class ArticleCommandLineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shared_ = new TempDir();
        const fs::path models = shared_->path() / "models";
        fs::create_directories(models);
        // Random weights: the sample's speech comes out as a few words, which gives the model anchors to
        // pick.
        write_synthetic_whisper_model(models / whisper_model_file_name("tiny", "int8"), 1);
        fs::copy_file(testdata("silero-v6.2.0-ggml.bin"), models / VAD_MODEL_FILE_NAME);
        make_speech_mp4(shared_->path() / "speech.mp4");
        make_speech_mp4(shared_->path() / "long-speech.mp4", 12);
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    ArticleCommandLineTest() {
        fs::create_directories(temp_root());
        write_config();
        env_.set("CLIPWELL_WHISPER_MODEL_DIR", path_to_utf8(shared_->path() / "models"))
            // A missing model must fail here, never fetch anything from the internet.
            .set("CLIPWELL_WHISPER_MODEL_BASE_URL", "http://127.0.0.1:9/models")
            .set("CLIPWELL_WHISPER_VAD_BASE_URL", "http://127.0.0.1:9/vad")
            .set("CLIPWELL_WHISPER_THREADS", "2")
            .set("CLIPWELL_MODEL_SERVICE_HOST", chat_.origin())
            .set("DASHSCOPE_API_KEY", "test-key")
            .unset("DASHSCOPE_WORKSPACE_ID")
            .unset("PROXY")
            .set("TMPDIR", path_to_utf8(temp_root()));
    }

    static std::string clip(const std::string& name) { return read_file(shared_->path() / name); }

    void write_config(const std::string& extra = "") const {
        write_text_file(config_path(),
                        "output_dir: " + path_to_utf8(output()) +
                            "\nwhisper_model: tiny\nwhisper_device: cpu\nwhisper_compute_type: int8\n"
                            "article_model: test-model\ndefault_images: 2\n" +
                            extra);
    }
    fs::path config_path() const { return work_.path() / "config.yaml"; }
    fs::path output() const { return work_.path() / "out"; }
    fs::path temp_root() const { return work_.path() / "tmp"; }
    fs::path article_dir() const { return output() / ARTICLE_TITLE; }

    // clipwell_article with the test's configuration; `extra` after the address.
    std::unique_ptr<ProgramRun> start(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"--config", path_to_utf8(config_path())});
        return std::make_unique<ProgramRun>(ARTICLE_EXECUTABLE, all, work_.path());
    }
    struct Finished {
        int exit_code;
        std::string out;
        std::string err;
    };
    Finished run(const std::vector<std::string>& arguments) const {
        auto program = start(arguments);
        const int exit_code = program->wait();
        return {exit_code, program->out(), program->err()};
    }

    // Files left by interrupted work: temporary names in the work directories and anything in TMPDIR.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(output(), error)) {
            const std::string name = path_to_utf8(entry.path().filename());
            if (name.find(".tmp") != std::string::npos) found.push_back(name);
        }
        for (const auto& entry : fs::directory_iterator(temp_root(), error))
            found.push_back(path_to_utf8(entry.path()));
        return found;
    }

    static TempDir* shared_;
    TempDir work_;
    PlanningChatModel chat_{ARTICLE_TITLE};
    ScopedEnv env_;
};

TempDir* ArticleCommandLineTest::shared_ = nullptr;

// The lines of a run's standard output that carry a stage tag or the result.
std::vector<std::string> stage_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const bool tagged =
            line.starts_with("[download] ") || line.starts_with("[polish] ") ||
            line.starts_with("[images] ") || line.starts_with("[assemble] ") || line.starts_with("完成：") ||
            (line.starts_with("[transcribe] ") && !line.starts_with("[transcribe] 进度") &&
             !line.starts_with("[transcribe] 使用") && !line.starts_with("[transcribe] 文字稿已保存"));
        if (tagged) lines.push_back(line);
    }
    return lines;
}

fs::file_time_type modified(const fs::path& path) {
    return fs::last_write_time(path);
}

TEST_F(ArticleCommandLineTest, FreshRunAndRerunsFromEveryStage) {
    VideoSite site(clip("speech.mp4"));
    // A task directory named by the bare video id, as older versions made them.
    fs::create_directories(output() / VIDEO_ID);

    const auto fresh = run({site.page_url()});
    ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
    const fs::path article = fs::absolute(article_dir() / "article.md");
    EXPECT_EQ(stage_lines(fresh.out),
              (std::vector<std::string>{"[download] 读取字幕或下载最佳音频", "[transcribe] 生成文字稿和 SRT",
                                        "[polish] 使用 test-model 整理文章", "[images] 从视频时间轴截取配图",
                                        "[assemble] 写入 front matter 并生成 article.md",
                                        "完成：" + path_to_utf8(article)}))
        << fresh.out;
    EXPECT_EQ(fresh.err, "");
    // Retitled twice: from the bare id to the video title, then to the article title.
    EXPECT_FALSE(fs::exists(output() / VIDEO_ID));
    EXPECT_FALSE(fs::exists(output() / VIDEO_TITLE));
    for (const char* name : {"metadata.json", "transcript.txt", "transcript.srt", "article.draft.json",
                             "article.draft.md", "article.md", "images/01.png", "images/02.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(article_dir() / name));
    }
    const std::string markdown = read_file(article_dir() / "article.md");
    EXPECT_NE(markdown.find("customer-id: video-" + VIDEO_ID + "\n"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("](images/02.png)"), std::string::npos) << markdown;
    EXPECT_EQ(chat_.requests(), 1);
    EXPECT_TRUE(leftovers().empty());
    // The record that found the work directory also serves the download.
    EXPECT_EQ(site.page_reads(), 1);

    const auto media_reads = site.media_reads();
    const auto transcript_time = modified(article_dir() / "transcript.txt");
    const auto first_image_time = modified(article_dir() / "images/01.png");

    // From download: the media and the transcript are current and reused; polishing asks the model again;
    // existing images stay.
    {
        const auto again = run({site.page_url(), "--from", "download"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_EQ(stage_lines(again.out),
                  (std::vector<std::string>{
                      "[download] 读取字幕或下载最佳音频", "[transcribe] 复用已有文字稿和 SRT",
                      "[polish] 使用 test-model 整理文章", "[images] 从视频时间轴截取配图",
                      "[assemble] 写入 front matter 并生成 article.md", "完成：" + path_to_utf8(article)}));
        EXPECT_EQ(site.media_reads(), media_reads);
        EXPECT_EQ(modified(article_dir() / "transcript.txt"), transcript_time);
        EXPECT_EQ(modified(article_dir() / "images/01.png"), first_image_time);
        EXPECT_EQ(chat_.requests(), 2);
    }

    // From transcribe: the transcript is made again although it is current.
    {
        const auto again = run({site.page_url(), "--from", "transcribe"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_EQ(stage_lines(again.out).front(), "[transcribe] 生成文字稿和 SRT");
        EXPECT_GT(modified(article_dir() / "transcript.txt"), transcript_time);
        EXPECT_EQ(site.media_reads(), media_reads);
        EXPECT_EQ(chat_.requests(), 3);
    }

    // From polish: the stored transcript, a new plan.
    {
        const auto transcribed = modified(article_dir() / "transcript.txt");
        const auto draft_time = modified(article_dir() / "article.draft.json");
        const auto again = run({site.page_url(), "--from", "polish"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_EQ(stage_lines(again.out).front(), "[polish] 使用 test-model 整理文章");
        EXPECT_EQ(modified(article_dir() / "transcript.txt"), transcribed);
        EXPECT_GT(modified(article_dir() / "article.draft.json"), draft_time);
        EXPECT_EQ(chat_.requests(), 4);
    }

    // From images: the stored draft; a missing image is taken again, an existing one kept.
    {
        fs::remove(article_dir() / "images/02.png");
        const auto draft_time = modified(article_dir() / "article.draft.json");
        const auto again = run({site.page_url(), "--from", "images"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_EQ(stage_lines(again.out),
                  (std::vector<std::string>{"[images] 从视频时间轴截取配图",
                                            "[assemble] 写入 front matter 并生成 article.md",
                                            "完成：" + path_to_utf8(article)}));
        EXPECT_TRUE(fs::is_regular_file(article_dir() / "images/02.png"));
        EXPECT_EQ(modified(article_dir() / "images/01.png"), first_image_time);
        EXPECT_EQ(modified(article_dir() / "article.draft.json"), draft_time);
        EXPECT_EQ(chat_.requests(), 4);
    }

    // From assemble: new overrides reach the front matter without the model.
    {
        const auto image_time = modified(article_dir() / "images/02.png");
        const auto again =
            run({site.page_url(), "--from", "assemble", "--tags", "新, 标签, 新", "--category", "新分类"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_EQ(stage_lines(again.out),
                  (std::vector<std::string>{"[assemble] 写入 front matter 并生成 article.md",
                                            "完成：" + path_to_utf8(article)}));
        const std::string assembled = read_file(article_dir() / "article.md");
        EXPECT_NE(assembled.find("tags:\n- 新\n- 标签\n"), std::string::npos) << assembled;
        EXPECT_NE(assembled.find("categories: 新分类\n"), std::string::npos) << assembled;
        EXPECT_EQ(modified(article_dir() / "images/02.png"), image_time);
        EXPECT_EQ(chat_.requests(), 4);
    }

    // --regen 2 takes image 2 again and reassembles; --from and --transcribe-only play no part.
    {
        const auto second_time = modified(article_dir() / "images/02.png");
        const auto article_time = modified(article_dir() / "article.md");
        const auto again = run({site.page_url(), "--regen", "2", "--from", "polish", "--transcribe-only"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_EQ(stage_lines(again.out),
                  (std::vector<std::string>{"[images] 重新截取第 2 张图片", "[assemble] 重新组装 Markdown",
                                            "完成：" + path_to_utf8(article)}));
        EXPECT_GT(modified(article_dir() / "images/02.png"), second_time);
        EXPECT_EQ(modified(article_dir() / "images/01.png"), first_image_time);
        EXPECT_GT(modified(article_dir() / "article.md"), article_time);
        EXPECT_EQ(chat_.requests(), 4);
    }

    // --transcribe-only stops after the transcript, reused here.
    {
        const auto again = run({site.page_url(), "--transcribe-only"});
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        const std::string transcript = path_to_utf8(fs::absolute(article_dir() / "transcript.txt"));
        EXPECT_EQ(stage_lines(again.out),
                  (std::vector<std::string>{
                      "[download] 读取字幕或下载最佳音频", "[transcribe] 复用已有文字稿和 SRT",
                      "[transcribe] 已完成，跳过文章模型和 Markdown", "完成：" + transcript}));
        const auto late = run({site.page_url(), "--transcribe-only", "--from", "assemble"});
        ASSERT_EQ(late.exit_code, 0) << late.out << late.err;
        EXPECT_EQ(stage_lines(late.out),
                  (std::vector<std::string>{"[transcribe] 已完成，跳过文章模型和 Markdown",
                                            "完成：" + transcript}));
        EXPECT_EQ(chat_.requests(), 4);
    }

    // An empty transcript cannot be polished.
    {
        write_text_file(article_dir() / "transcript.txt", " \n");
        const auto empty = run({site.page_url(), "--from", "polish"});
        EXPECT_EQ(empty.exit_code, 1);
        EXPECT_EQ(empty.err, "错误：transcript.txt 为空，不能从 polish 阶段继续。\n");
        EXPECT_EQ(chat_.requests(), 4);
    }
    EXPECT_TRUE(leftovers().empty());
}

// A transcript of six lines over the clip's eleven seconds, the first line starting at `start` and each
// lasting `length` seconds: the same words on another time axis when those change.
std::vector<Segment> six_lines(double start, double length) {
    const std::vector<std::string> lines = {"早上起来先写三百字", "写完之前不看手机消息",
                                            "中午再把草稿读一遍", "晚上只改错字不改结构",
                                            "每周挑一篇认真修改", "一个月后回头看进步"};
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double begin = start + length * static_cast<double>(i);
        segments.push_back({begin, begin + length, lines[i]});
    }
    return segments;
}

// The front matter's categories and tags, as a reader of article.md finds them.
std::string front_matter_choices(const fs::path& article) {
    const std::string text = read_file(article);
    const auto categories = text.find("\ncategories: ");
    const auto tags = text.find("\ntags:");
    if (categories == std::string::npos || tags == std::string::npos) return "(none)";
    return text.substr(tags + 1, text.find("\ncategories: ") - tags - 1) + " | " +
           text.substr(categories + 1, text.find('\n', categories + 1) - categories - 1);
}

// Resumes and retakes over real task folders, each case from the same folder: a draft with three pictures of
// a six-line transcript. Every picture the article shows must have been taken for its draft at its moment; a
// retake keeps the choices article.md has; a retake of a picture that does not exist fails.
TEST_F(ArticleCommandLineTest, ResumesKeepPicturesWithTheirDraftAndRetakesKeepTheArticlesChoices) {
    VideoSite site(clip("speech.mp4"));
    chat_.spread_images(true);
    const std::string url = site.page_url();
    ASSERT_EQ(run({url, "--images", "0"}).exit_code, 0);
    write_transcript(six_lines(0.0, 1.8), article_dir());
    const auto three = run({url, "--from", "polish", "--images", "3"});
    ASSERT_EQ(three.exit_code, 0) << three.out << three.err;
    const fs::path prepared = work_.path() / "prepared";
    fs::copy(article_dir(), prepared, fs::copy_options::recursive);

    const std::string done = "完成：" + path_to_utf8(fs::absolute(article_dir() / "article.md"));
    const std::string model_choices = "tags:\n- 写作\n- 习惯 | categories: 随笔";
    const std::string later_choices = "tags:\n- 甲\n- 乙 | categories: 新分类";
    const std::vector<std::string> later = {url,      "--from", "assemble", "--category",
                                            "新分类", "--tags", "甲, 乙"};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::vector<std::string>> earlier;  // runs before the one checked, each must succeed
        std::vector<std::string> checked;
        std::string last_line;  // of standard output
        std::string err;
        std::string choices;         // of article.md afterwards
        std::set<std::string> kept;  // pictures the checked run leaves as they were
    };
    const auto nothing = [] {};
    const std::vector<Case> cases = {
        {"3 then 5 pictures",
         nothing,
         {},
         {url, "--from", "polish", "--images", "5"},
         done,
         "",
         model_choices,
         {}},
        {"a changed transcript",
         [&] { write_transcript(six_lines(0.9, 1.6), article_dir()); },
         {},
         {url, "--from", "polish", "--images", "3"},
         done,
         "",
         model_choices,
         {}},
        {"the same draft resumed",
         [&] { fs::remove(article_dir() / "images/02.png"); },
         {},
         {url, "--from", "images"},
         done,
         "",
         model_choices,
         {"01.png", "03.png"}},
        {"category A → B → retake",
         nothing,
         {later},
         {url, "--regen", "2"},
         done,
         "",
         later_choices,
         {"01.png", "03.png"}},
        {"a retake given its own category",
         nothing,
         {later},
         {url, "--regen", "2", "--category", "第三类"},
         done,
         "",
         "tags:\n- 甲\n- 乙 | categories: 第三类",
         {"01.png", "03.png"}},
        {"a retake with no pictures",
         nothing,
         {{url, "--from", "polish", "--images", "0"}},
         {url, "--regen", "1"},
         "[images] 重新截取第 1 张图片",
         "错误：要重新截图的图片编号超出范围：1-0\n",
         model_choices,
         {"01.png", "02.png", "03.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(article_dir());
        fs::copy(prepared, article_dir(), fs::copy_options::recursive);
        c.arrange();
        for (const auto& arguments : c.earlier) ASSERT_EQ(run(arguments).exit_code, 0);
        std::map<std::string, fs::file_time_type> before;
        for (const auto& file : fs::directory_iterator(article_dir() / "images"))
            before[path_to_utf8(file.path().filename())] = modified(file.path());
        const std::string article_before = read_file(article_dir() / "article.md");

        const auto checked = run(c.checked);
        EXPECT_EQ(checked.exit_code, c.err.empty() ? 0 : 1) << checked.out;
        EXPECT_EQ(checked.err, c.err);
        ASSERT_FALSE(stage_lines(checked.out).empty()) << checked.out;
        EXPECT_EQ(stage_lines(checked.out).back(), c.last_line);
        EXPECT_EQ(front_matter_choices(article_dir() / "article.md"), c.choices);
        if (!c.err.empty()) {
            EXPECT_EQ(read_file(article_dir() / "article.md"), article_before);
        }

        // Every picture of the draft: kept as it was, or taken for this draft at its moment, as a fresh
        // capture of the draft takes it when none was kept beside it.
        const Article draft = _load_article(article_dir());
        const std::vector<double> moments = image_timestamps(draft, load_transcript_segments(article_dir()));
        const PictureRecord record = read_picture_record(article_dir() / "images");
        const fs::path fresh = work_.path() / "fresh";
        fs::remove_all(fresh);
        fs::create_directories(fresh);
        for (const char* name : {"transcript.txt", "transcript.srt"})
            fs::copy_file(article_dir() / name, fresh / name);
        capture_screenshots(draft, fresh, find_screenshot_media(article_dir()), 0.25);
        for (std::size_t n = 1; n <= moments.size(); ++n) {
            const std::string name = image_file_name(n);
            SCOPED_TRACE(name);
            const fs::path picture = article_dir() / "images" / name;
            if (c.kept.count(name)) {
                EXPECT_EQ(modified(picture), before.at(name));
                continue;
            }
            ASSERT_EQ(record.count(name), 1u);
            EXPECT_EQ(record.at(name).draft, draft_digest(draft));
            EXPECT_DOUBLE_EQ(record.at(name).moment, moments[n - 1]);
            if (c.kept.empty()) {
                EXPECT_EQ(read_file(picture), read_file(fresh / "images" / name));
            }
        }
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ArticleCommandLineTest, ErrorsEndWithOneAndTheirMessage) {
    VideoSite site(clip("speech.mp4"));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string err;
        bool site_read;
    };
    const std::vector<Case> cases = {
        {"batch mode refuses --from",
         {"--from", "polish"},
         "错误：批处理模式不支持 --from，请直接运行完整流程。\n",
         false},
        {"an empty address is batch mode",
         {"", "--regen", "1"},
         "错误：批处理模式不支持 --regen，请在单视频模式使用。\n",
         false},
        {"negative image count before any network access",
         {site.page_url(), "--images", "-1"},
         "错误：--images 不能小于 0。\n",
         false},
        {"image number 0 before any network access",
         {site.page_url(), "--regen", "0"},
         "错误：--regen 必须是大于 0 的图片编号。\n",
         false},
        {"tags made of separators, after the live record",
         {site.page_url(), "--tags", " , ,"},
         "错误：--tags 至少要包含一个非空标签。\n",
         true},
        {"a later stage without the earlier stages' files",
         {site.page_url(), "--from", "polish"},
         "错误：缺少 metadata.json，不能从 polish 阶段继续。\n",
         true},
        {"re-taking an image without a draft",
         {site.page_url(), "--regen", "1"},
         "错误：缺少 metadata.json，不能从 images 阶段继续。\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = site.requests();
        const auto finished = run(c.arguments);
        EXPECT_EQ(finished.exit_code, 1) << finished.out;
        EXPECT_EQ(finished.err, c.err);
        EXPECT_EQ(site.requests() > before, c.site_read);
    }

    // The configuration is loaded before batch mode is refused.
    write_config("screenshot_crop_bottom: 0.5\n");
    const auto configured = run({"--from", "polish"});
    EXPECT_EQ(configured.exit_code, 1);
    EXPECT_EQ(configured.err, "错误：截图裁剪比例必须在 0.0 到 0.49 之间。\n");

    const auto malformed = run({site.page_url(), "--from", "publish"});
    EXPECT_EQ(malformed.exit_code, 2);
    EXPECT_TRUE(malformed.err.starts_with("用法：clipwell_article")) << malformed.err;
    EXPECT_EQ(chat_.requests(), 0);
}

// Ctrl+C reaches the console job: our process group, not the children, which run in groups of their own.
void interrupt(const ProgramRun& program) {
    ::kill(-program.pid(), SIGINT);
}

TEST_F(ArticleCommandLineTest, CtrlCDuringTheDownloadStopsTheExtractor) {
    VideoSite site(clip("long-speech.mp4"));
    site.set_slow(true);
    const auto program = start({site.page_url()});
    ASSERT_TRUE(eventually([&] { return site.media_reads() > 0; })) << program->out() << program->err();
    interrupt(*program);
    EXPECT_EQ(program->wait(std::chrono::seconds(30)), 130) << program->out();
    EXPECT_EQ(program->err(), "已取消。\n");
    EXPECT_TRUE(eventually([&] { return testing::processes_mentioning(site.page_url()).empty(); },
                           std::chrono::seconds(5)));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ArticleCommandLineTest, CtrlCDuringSpeechRecognition) {
    VideoSite site(clip("long-speech.mp4"));
    const auto program = start({site.page_url()});
    ASSERT_TRUE(eventually([&] { return program->out().find("[transcribe] 进度 0%") != std::string::npos; }))
        << program->out() << program->err();
    interrupt(*program);
    EXPECT_EQ(program->wait(std::chrono::seconds(30)), 130) << program->out();
    EXPECT_EQ(program->err(), "已取消。\n");
    EXPECT_EQ(program->out().find("[polish]"), std::string::npos) << program->out();
    EXPECT_TRUE(testing::processes_mentioning(site.page_url()).empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ArticleCommandLineTest, CtrlCWhileTheChatModelIsThinking) {
    VideoSite site(clip("speech.mp4"));
    chat_.hold(true);
    const auto program = start({site.page_url()});
    ASSERT_TRUE(eventually([&] { return chat_.requests() > 0; })) << program->out() << program->err();
    // In a log, a waiting request says so after five seconds.
    ASSERT_TRUE(eventually([&] {
        return program->out().find("[polish] 正在等待文章模型回复，已等待 5 秒\n") != std::string::npos;
    })) << program->out();
    interrupt(*program);
    EXPECT_EQ(program->wait(std::chrono::seconds(30)), 130) << program->out();
    EXPECT_EQ(program->err(), "已取消。\n");
    EXPECT_FALSE(fs::exists(output() / VIDEO_TITLE / "article.draft.json"));
    EXPECT_TRUE(leftovers().empty());
}

// Standard output that marks a Ctrl+C as soon as `marker` has been written through it, for an interrupt that
// lands at one exact point of a run in this process.
class InterruptAtOutput : public std::streambuf {
  public:
    InterruptAtOutput(std::ostream& stream, std::string marker)
        : stream_(stream), original_(stream.rdbuf(this)), marker_(std::move(marker)) {}
    ~InterruptAtOutput() override { stream_.rdbuf(original_); }
    const std::string& text() const { return text_; }

  protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) append(std::string(1, static_cast<char>(c)));
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        append(std::string(data, static_cast<std::size_t>(size)));
        return size;
    }

  private:
    void append(const std::string& piece) {
        text_ += piece;
        if (text_.find(marker_) != std::string::npos) request_console_interrupt();
    }

    std::ostream& stream_;
    std::streambuf* original_;
    std::string marker_;
    std::string text_;
};

// A Ctrl+C that comes after the last check of the run, while article.md is being written, stops nothing: the
// article is whole, so the run prints its path and ends with 0.
TEST_F(ArticleCommandLineTest, CtrlCOnceTheArticleIsBeingWrittenEndsWithThePath) {
    VideoSite site(clip("speech.mp4"));
    ASSERT_EQ(run({site.page_url(), "--images", "0"}).exit_code, 0);
    const std::vector<std::string> arguments = {
        "clipwell_article", site.page_url(), "--from", "assemble", "--config", path_to_utf8(config_path())};
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    int exit_code = -1;
    std::string out;
    {
        InterruptAtOutput interrupt(std::cout, "[assemble] ");
        exit_code = article_main(static_cast<int>(argv.size()), argv.data());
        out = interrupt.text();
    }
    const bool interrupted = console_interrupt_requested();
    clear_console_interrupt();
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(exit_code, 0) << out;
    EXPECT_NE(out.find("完成：" + path_to_utf8(fs::absolute(article_dir() / "article.md"))),
              std::string::npos)
        << out;
}

TEST_F(ArticleCommandLineTest, LocalVideoFileBecomesAnArticle) {
    const fs::path local = work_.path() / "讲座 录像.mp4";
    fs::copy_file(shared_->path() / "speech.mp4", local);
    const std::string local_text = path_to_utf8(local);
    const std::string record_text = "{\n  \"id\": \"" + local_video_id(local) + "\",\n  \"source_id\": \"" +
                                    local_text + "\",\n  \"title\": \"讲座 录像\",\n  \"url\": \"" +
                                    local_text + "\",\n  \"uploader\": \"\",\n  \"duration\": \"\"\n}\n";
    // An earlier run's directory holding a subtitle: the local road never looks at it.
    const fs::path earlier = output() / "讲座 录像";
    fs::create_directories(earlier);
    write_text_file(earlier / "metadata.json", record_text);
    write_text_file(earlier / "subtitle.zh.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:05.000\n字幕里的话\n");

    ArticleOptions options;
    options.images = 2;
    // None of these play a part on the local road.
    options.start_stage = "assemble";
    options.regen = 7;
    options.proxy = "http://127.0.0.1:9";
    const fs::path result = run_local_pipeline(local, options, load_config(config_path()));

    EXPECT_EQ(result, output() / ARTICLE_TITLE / "article.md");
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_EQ(read_file(article_dir() / "metadata.json"), record_text);
    EXPECT_EQ(read_file(article_dir() / "transcript.txt").find("字幕里的话"), std::string::npos);
    // Screenshots come straight from the local file: nothing was downloaded or copied next to them.
    for (const char* name : {"images/01.png", "images/02.png", "article.md", "article.draft.json"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(article_dir() / name));
    }
    for (const auto& entry : fs::directory_iterator(article_dir())) {
        const std::string name = path_to_utf8(entry.path().filename());
        EXPECT_FALSE(name.starts_with("video.") || name.starts_with("audio.")) << name;
    }
    EXPECT_EQ(chat_.requests(), 1);

    // A missing file is refused before anything is written.
    EXPECT_EQ(
        error_text([&] { run_local_pipeline(work_.path() / "无.mp4", options, load_config(config_path())); }),
        "本地视频文件不存在：" + path_to_utf8(work_.path() / "无.mp4"));
}

// Without an address the program works through the workbook beside itself, as a user who filled it in a
// spreadsheet program runs it: a copy of the executable in a folder of its own, a local clip named relative
// to the workbook and an online address, both through the real pipeline.
TEST_F(ArticleCommandLineTest, WithoutAnAddressEveryRowOfTheWorkbookBesideTheProgramBecomesAnArticle) {
    VideoSite site(clip("speech.mp4"));
    const fs::path program_dir = work_.path() / "程序";
    fs::create_directories(program_dir / "clips");
    const fs::path program = program_dir / "clipwell_article";
    fs::copy_file(ARTICLE_EXECUTABLE, program);
    fs::permissions(program, fs::perms::owner_all);
    fs::copy_file(shared_->path() / "speech.mp4", program_dir / "clips" / "讲座.mp4");

    const fs::path workbook = create_batch_workbook(program_dir / "video_tasks.xlsx");
    {
        LoadedBatchWorkbook loaded = _load_batch_workbook(workbook);
        loaded.sheet->set_text(2, 1, "clips/讲座.mp4");
        loaded.sheet->set_text(3, 2, site.page_url());
        loaded.sheet->set_text(3, 5, "用户自己的备注");
        save_batch_workbook(loaded.workbook, workbook);
    }

    ProgramRun batch(path_to_utf8(program), {"--config", path_to_utf8(config_path())}, work_.path());
    ASSERT_EQ(batch.wait(), 0) << batch.out() << batch.err();
    EXPECT_NE(batch.out().find("批处理完成：处理 2，成功 2，失败 0，跳过 0\n"), std::string::npos)
        << batch.out();
    EXPECT_EQ(chat_.requests(), 2);

    LoadedBatchWorkbook after = _load_batch_workbook(workbook);
    std::vector<std::string> articles;
    for (int row : {2, 3}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(_batch_cell_text(after.sheet->cell(row, 3)), BATCH_STATUS_DONE);
        const std::string output_path = _batch_cell_text(after.sheet->cell(row, 4));
        EXPECT_TRUE(fs::is_regular_file(path_from_utf8(output_path))) << output_path;
        EXPECT_EQ(path_from_utf8(output_path).filename(), "article.md");
        articles.push_back(output_path);
    }
    // Both articles got the same title from the model: the second one found its own folder.
    EXPECT_NE(articles[0], articles[1]);
    EXPECT_EQ(_batch_cell_text(after.sheet->cell(3, 5)), "用户自己的备注");
    EXPECT_TRUE(leftovers().empty());

    // A second run finds nothing left to do and asks nobody.
    ProgramRun again(path_to_utf8(program), {"--config", path_to_utf8(config_path())}, work_.path());
    ASSERT_EQ(again.wait(), 0) << again.out() << again.err();
    EXPECT_NE(again.out().find("批处理完成：处理 0，成功 0，失败 0，跳过 2\n"), std::string::npos)
        << again.out();
    EXPECT_EQ(chat_.requests(), 2);
}

}  // namespace
}  // namespace clipwell
