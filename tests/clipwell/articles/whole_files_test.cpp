/*
 * Puts the polish, assemble and screenshot stages on a full disk or kills them at random moments,
 * then compares what is on disk with the earlier content and with that of an undisturbed run. Each
 * kill test first runs its stage in a reference folder, which yields both the expected bytes and a
 * typical duration. kill_moments turns that duration into delays, and run_and_kill applies them to
 * a forked child. One work folder serves all the kills of a test, so leftovers can pile up until a
 * last, undisturbed run has to succeed and clear them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "chat_stand_in.h"
#include "clipwell/articles/markdown_assembly.h"
#include "clipwell/articles/polish.h"
#include "clipwell/articles/screenshots.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/transcription/transcript.h"
#include "screenshot_fixtures.h"
#include "small_disk.h"
#include "test_support.h"

// The drafts, the screenshots and article.md are whole files or none: a full disk or a kill at any moment
// leaves every file with its old or its new content, and the stage runs again from where it stood.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::SmallDisk;
using clipwell::testing::TempDir;
using namespace clipwell::testing;

const std::string TRANSCRIPT = "今天聊聊怎么冲咖啡。\n我们下期再见。";
// The answer to every chat request. It is fixed, so two polish runs can be compared byte for byte.
const std::string PLAN = R"({"title":"在家冲好一杯手冲咖啡","description":"讲清家庭手冲的关键变量。",)"
                         R"("tags":["咖啡"],"category":"生活","images":[]})";
// Passed to every assembly, so the clock cannot make article.md differ between the reference run
// and a later one.
const LocalDateTime JANUARY_SECOND{2026, 1, 2, 3, 4, 5};
constexpr int KILLED_RUNS = 12;

const VideoMetadata METADATA{
    .id = "BV1xx", .source_id = "BV1xx", .title = "t", .url = "u", .uploader = "", .duration = ""};

// The client is built inside the call, so a forked child makes its own instead of sharing one with
// the parent. It is passed by pointer and has to live until polish_article returns.
Article polish_in(const fs::path& work, const std::string& base_url) {
    ChatClient client(base_url, TEST_API_KEY);
    return polish_article(
        {.transcript = TRANSCRIPT, .video_title = "视频", .work_dir = work, .client = &client});
}

std::string assemble_in(const fs::path& work, const Article& article) {
    return assemble_markdown(article, METADATA, work, std::nullopt, std::nullopt, JANUARY_SECOND);
}

// Every regular file under `dir` with its content.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    // Keys are paths relative to `dir`, so snapshots of two different folders can be compared with
    // ==. Empty directories leave no trace in it.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            found[path_to_utf8(fs::relative(entry.path(), dir))] = read_text_file(entry.path());
    }
    return found;
}

// nullopt means the file is absent, which keeps it apart from a file that exists but is empty.
std::optional<std::string> content_of(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return read_text_file(file);
}

// Passing nullopt as `old` makes absence an accepted state. With a string as `old`, a missing file
// fails, because an empty optional equals neither content.
void expect_old_or_new(const fs::path& file, const std::optional<std::string>& old,
                       const std::string& fresh) {
    const std::optional<std::string> found = content_of(file);
    EXPECT_TRUE(found == old || found == fresh)
        << path_to_utf8(file) << " holds " << (found ? found->size() : 0) << " bytes of neither content";
}

// Runs `stage` in a child process and kills it (SIGKILL: no handler, no unwinding) after `delay`; a child
// faster than that has ended by itself.
void run_and_kill(const std::function<void()>& stage, std::chrono::microseconds delay) {
    // The child gets a copy of the test's memory, so `stage` can use captured objects, while its
    // changes in memory never reach the parent. Only the files carry results back.
    const pid_t child = ::fork();
    if (child == 0) {
        // No exception may leave this block, or the child would go on through the rest of the test
        // as a second copy. _exit also skips exit handlers and the flushing of output buffers
        // inherited from the parent.
        try {
            stage();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    // An ended child keeps its process id until waitpid collects it, so the kill that follows
    // cannot hit an unrelated process.
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    // The status is not examined: killed, finished and failed children are all accepted here, and
    // the callers judge by the files.
    int status = 0;
    ::waitpid(child, &status, 0);
}

// Moments from the start to a little past the end of a run as long as `typical`.
std::vector<std::chrono::microseconds> kill_moments(std::chrono::steady_clock::duration typical) {
    // The fixed seed repeats the same random sequence in every test run, but the moments still
    // stretch with the measured duration.
    std::mt19937 random(28);
    // Multiplying before dividing keeps the precision: 8000 microseconds give a span of 10001, so
    // about one pick in five falls after the typical end.
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(typical).count() * 5 / 4 + 1;
    std::uniform_int_distribution<long long> pick(0, span);
    std::vector<std::chrono::microseconds> moments;
    for (int run = 0; run < KILLED_RUNS; ++run) moments.emplace_back(pick(random));
    return moments;
}

template <class Function>
std::chrono::steady_clock::duration timed(Function&& function) {
    const auto start = std::chrono::steady_clock::now();
    function();
    return std::chrono::steady_clock::now() - start;
}

// Matches ".tmp" anywhere in the relative path, so both "01.png.tmp" and a name with a process id
// after ".tmp-" are found.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& [name, content] : files_in(dir)) {
        if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
}

// The article for the assemble case is made beforehand in a roomy folder, so that case can fail
// only in its own save.
TEST(WholeFiles, AFullDiskLeavesEveryEarlierFileAsItWasAndSaysSo) {
    HttpServer service([](const HttpRequest&) { return chat_answer(PLAN); });
    const std::string base_url = service.url("/compatible-mode/v1");
    TempDir reference;
    const Article article = polish_in(reference.path(), base_url);

    struct Case {
        const char* name;
        std::size_t room;  // left on the disk: the JSON draft fits into one page, the Markdown one then not
        std::function<void(const fs::path& work)> stage;
        std::string error;
    };
    // In the second case the new JSON draft already fits on the disk when the Markdown one fails,
    // yet article.draft.json must keep its old text. So neither draft may be replaced before both
    // are written.
    const std::vector<Case> cases = {
        {"polish, no room", 0, [&](const fs::path& work) { polish_in(work, base_url); },
         "保存 article.draft.json 失败：磁盘空间不足（"},
        {"polish, room for the JSON draft only", 4096,
         [&](const fs::path& work) { polish_in(work, base_url); },
         "保存 article.draft.md 失败：磁盘空间不足（"},
        {"assemble", 0, [&](const fs::path& work) { assemble_in(work, article); },
         "保存 article.md 失败：磁盘空间不足（"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh disk for each case, so the filling of one case does not affect the next.
        SmallDisk disk;
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small tmpfs here";
        const fs::path work = disk / "task";
        fs::create_directories(work);
        // The earlier files have to be written before disk.fill, which leaves only `room` bytes
        // for the stage.
        write_text_file(work / "transcript.txt", TRANSCRIPT + "\n");
        write_text_file(work / "article.draft.json", "{\"title\": \"上一次的草稿\"}\n");
        write_text_file(work / "article.draft.md", "# 上一次的草稿\n");
        write_text_file(work / "article.md", "---\ntitle: 上一次的文章\n---\n");
        const auto earlier = files_in(work);
        disk.fill(c.room);

        const std::string error = error_text([&] { c.stage(work); });
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        // Comparing the whole folder catches a changed or missing file and also a temporary file
        // left by the failed save.
        EXPECT_EQ(files_in(work), earlier);
    }
}

TEST(WholeFiles, PolishKilledAtAnyMomentLeavesAWholeDraftPairAndRunsAgain) {
    HttpServer service([](const HttpRequest&) { return chat_answer(PLAN); });
    const std::string base_url = service.url("/compatible-mode/v1");
    TempDir reference;
    // This run supplies both the duration for the kill moments and the drafts expected below.
    const auto typical = timed([&] { polish_in(reference.path(), base_url); });
    const std::string new_json = read_text_file(reference / "article.draft.json");
    const std::string new_md = read_text_file(reference / "article.draft.md");
    const std::string old_json = "{\"title\": \"上一次的草稿\"}\n";
    const std::string old_md = "# 上一次的草稿\n";

    TempDir work;
    for (const auto moment : kill_moments(typical)) {
        SCOPED_TRACE(moment.count());
        // Both drafts go back to the old pair each round; otherwise a finished round would hide
        // what the next kill does.
        write_text_file(work / "article.draft.json", old_json);
        write_text_file(work / "article.draft.md", old_md);
        run_and_kill([&] { polish_in(work.path(), base_url); }, moment);
        expect_old_or_new(work / "article.draft.json", old_json, new_json);
        expect_old_or_new(work / "article.draft.md", old_md, new_md);
        // The JSON draft is replaced last: a new one never stands beside an old Markdown copy.
        if (read_text_file(work / "article.draft.json") == new_json) {
            // The check goes one way only: a kill between the two replacements may leave the new
            // Markdown beside the old JSON.
            EXPECT_EQ(read_text_file(work / "article.draft.md"), new_md);
        }
    }
    polish_in(work.path(), base_url);
    EXPECT_EQ(read_text_file(work / "article.draft.json"), new_json);
    EXPECT_EQ(read_text_file(work / "article.draft.md"), new_md);
    EXPECT_EQ(leftovers(work.path()), std::vector<std::string>{});
}

TEST(WholeFiles, AssembleKilledAtAnyMomentLeavesAWholeArticleAndRunsAgain) {
    HttpServer service([](const HttpRequest&) { return chat_answer(PLAN); });
    TempDir reference;
    // Polish runs once. The killed children get the article from the copied memory, so `work`
    // needs transcript.txt but no drafts.
    const Article article = polish_in(reference.path(), service.url("/compatible-mode/v1"));
    write_text_file(reference / "transcript.txt", TRANSCRIPT + "\n");
    const auto typical = timed([&] { assemble_in(reference.path(), article); });
    const std::string fresh = read_text_file(reference / "article.md");
    const std::string old = "---\ntitle: 上一次的文章\n---\n";

    TempDir work;
    write_text_file(work / "transcript.txt", TRANSCRIPT + "\n");
    for (const auto moment : kill_moments(typical)) {
        SCOPED_TRACE(moment.count());
        write_text_file(work / "article.md", old);
        run_and_kill([&] { assemble_in(work.path(), article); }, moment);
        expect_old_or_new(work / "article.md", old, fresh);
    }
    assemble_in(work.path(), article);
    EXPECT_EQ(read_text_file(work / "article.md"), fresh);
    EXPECT_EQ(leftovers(work.path()), std::vector<std::string>{});
}

// Twelve spoken characters over the first six seconds of the graded clip, with an image after the fourth and
// the ninth.
const char* const SPOKEN = "一二三四五六七八九十甲乙";
// Twelve characters in six seconds are half a second each, so at an even pace the first marker
// falls at 4 * 0.5 = 2.0 s and the second at 9 * 0.5 = 4.5 s.
const Article ILLUSTRATED{
    .title = "标题",
    .description = "d",
    .tags = {},
    .category = "c",
    .markdown = "# 标题\n\n一二三四\n\n<!-- IMG: 图1 -->\n\n五六七八九\n\n<!-- IMG: 图2 -->\n\n十甲乙"};

std::vector<fs::path> capture_in(const fs::path& work) {
    return capture_screenshots(ILLUSTRATED, work, clipwell::testing::graded_clip(), 0.25);
}

// The id of a process that has ended.
long long ended_process_id() {
    // Waiting for the child matters: until it is collected, the ended process still counts as
    // existing, and a leftover bearing its id would seem to have a living owner.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(WholeFiles, ImagesKilledAtAnyMomentLeaveWholeImagesAndTheNextRunRemovesTheLeftovers) {
    TempDir reference;
    write_transcript({{0.0, 6.0, SPOKEN}}, reference.path());
    const auto typical = timed([&] { capture_in(reference.path()); });
    const std::string first = read_text_file(reference / "images" / "01.png");
    const std::string second = read_text_file(reference / "images" / "02.png");

    TempDir work;
    write_transcript({{0.0, 6.0, SPOKEN}}, work.path());
    for (const auto moment : kill_moments(typical)) {
        SCOPED_TRACE(moment.count());
        // Early rounds may have no image or no images folder yet, so the result of the removal is
        // ignored. pictures.json is not reset and may stay from round to round.
        std::error_code ignored;
        fs::remove(work / "images" / "01.png", ignored);
        fs::remove(work / "images" / "02.png", ignored);
        run_and_kill([&] { capture_in(work.path()); }, moment);
        // With the images removed beforehand, the only accepted states are no file and the
        // complete picture.
        expect_old_or_new(work / "images" / "01.png", std::nullopt, first);
        expect_old_or_new(work / "images" / "02.png", std::nullopt, second);
    }
    // What killed runs of this and of earlier versions left.
    fs::create_directories(work / "images");
    // Covers a leftover without a process id as well as two with the id of an ended process, for
    // an image and for pictures.json.
    write_text_file(work / "images" / "01.png.tmp", "cut off");
    write_text_file(work / "images" / ("02.png.tmp-" + std::to_string(ended_process_id()) + "-1-0"),
                    "cut off");

    write_text_file(work / "images" / ("pictures.json.tmp-" + std::to_string(ended_process_id()) + "-1-0"),
                    "cut off");

    capture_in(work.path());
    // Equality of the whole map requires exactly these three files, so a surviving leftover would
    // show up as an extra key.
    EXPECT_EQ(files_in(work / "images"),
              (std::map<std::string, std::string>{
                  {"01.png", first},
                  {"02.png", second},
                  {"pictures.json", read_text_file(reference / "images/pictures.json")}}));
}

}  // namespace
}  // namespace clipwell
