/*
 * Pins down what the article program accepts and what it says when it refuses. Argument lists go
 * through parse, which returns the parsed options together with the captured output and error
 * text. The other tests call pipeline, batch or configuration functions, often on small folders
 * built in a TempDir, and compare the returned value or the Chinese message. Tables of named cases
 * are walked in a loop, with SCOPED_TRACE telling which case failed. Message texts are compared
 * literally, so a change of wording in the program has to be made here as well.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "apps/article/article_files.h"
#include "apps/article/command_line.h"
#include "clipwell/acquisition/work_dirs.h"
#include "clipwell/article_pipeline/pipeline_internal.h"
#include "clipwell/batch/batch.h"
#include "clipwell/batch/batch_internal.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/config.h"
#include "clipwell/foundation/paths.h"
#include "clipwell/foundation/version.h"
#include "clipwell/transcription/current_transcript.h"
#include "test_support.h"

// The article command line's parsing and the pipeline's file rules, without any outside party.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::error_text;
using clipwell::testing::TempDir;

// Outcome of one parser run: result carries the options or, when there are none, the exit code,
// while out and err keep the text written to each stream. Help and version text is expected in
// out, usage errors in err.
struct Parsed {
    ParsedArticleCommandLine result;
    std::string out;
    std::string err;
};

// The list is taken by value because the program name has to go in front, where argv[0] belongs.
// argv holds pointers into these strings, so it is filled after the insertion, and the vector must
// not change until parse_args returns. No null pointer closes argv; the count alone bounds it.
Parsed parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ARTICLE_PROGRAM_NAME);
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    std::ostringstream out, err;
    // Both texts start empty and are filled afterwards, because the streams hold their content
    // once parse_args has returned.
    Parsed parsed{parse_args(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

TEST(ArticleCommandLine, DefaultsValuesAndHelp) {
    // An empty command line is valid. Options that were not given stay unset, so later code can
    // tell "not given" from a given but empty text, and the run starts at the first stage.
    const auto defaults = parse({});
    ASSERT_TRUE(defaults.result.options);
    const ArticleOptions& none = *defaults.result.options;
    EXPECT_FALSE(none.url);
    EXPECT_FALSE(none.config);
    EXPECT_FALSE(none.tasks);
    EXPECT_FALSE(none.category);
    EXPECT_FALSE(none.tags);
    EXPECT_FALSE(none.images);
    EXPECT_FALSE(none.transcribe_only);
    EXPECT_FALSE(none.proxy);
    EXPECT_FALSE(none.cookies_from_browser);
    EXPECT_FALSE(none.language);
    EXPECT_EQ(none.start_stage, "download");
    EXPECT_FALSE(none.regen);

    // Values the parser accepts and the pipeline refuses later (negative counts) pass through unchanged;
    // empty texts stay given, which is how an empty --proxy switches a configured proxy off.
    const auto given = parse({"看这个 https://v.douyin.com/x/ 复制打开",
                              "--config",
                              "my.yaml",
                              "--category",
                              "技术",
                              "--tags",
                              "a, b",
                              "--images",
                              "-1",
                              "--transcribe-only",
                              "--proxy",
                              "",
                              "--cookies-from-browser",
                              "chrome:Profile 1",
                              "--language",
                              "zh",
                              "--from",
                              "assemble",
                              "--regen",
                              "0",
                              "--tasks",
                              "表格/任务.xlsx"});
    ASSERT_TRUE(given.result.options) << given.err;
    const ArticleOptions& all = *given.result.options;
    EXPECT_EQ(all.url, "看这个 https://v.douyin.com/x/ 复制打开");
    EXPECT_EQ(all.config, "my.yaml");
    EXPECT_EQ(all.tasks, "表格/任务.xlsx");
    EXPECT_EQ(all.category, "技术");
    EXPECT_EQ(all.tags, "a, b");
    EXPECT_EQ(all.images, -1);
    EXPECT_TRUE(all.transcribe_only);
    // An unset optional does not compare equal to an empty string, so this holds only if the
    // parser kept the empty value as given.
    EXPECT_EQ(all.proxy, "");
    EXPECT_EQ(all.cookies_from_browser, "chrome:Profile 1");
    EXPECT_EQ(all.language, "zh");
    EXPECT_EQ(all.start_stage, "assemble");
    EXPECT_EQ(all.regen, 0);

    const auto help = parse({"--help"});
    EXPECT_FALSE(help.result.options);
    EXPECT_EQ(help.result.exit_code, 0);
    // Each fragment is searched for on its own, so the layout around the fragments may change
    // without failing the test.
    for (const char* text :
         {ARTICLE_PROGRAM_DESCRIPTION, "单视频地址；省略时读取项目目录下的 video_tasks.xlsx", "配置文件路径",
          "覆盖文章分类", "逗号分隔的标签，覆盖模型生成值", "插图数量，0 表示不生成图片",
          "只下载视频和独立音频并生成转写，跳过文章模型和 Markdown", "下载视频使用的 HTTP/SOCKS 代理",
          "BROWSER[:PROFILE]", "显式允许视频下载组件读取该浏览器的 Cookie",
          "Whisper 语言代码，如 zh、en；默认自动检测", "从指定阶段继续执行", "只重新生成第 N 张图",
          "{download,transcribe,polish,images,assemble}"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    }
    // Help and usage errors speak Chinese and show one usage text.
    const std::string usage = parse({"--pages"}).err;
    // The error output is cut where the error marker begins, which leaves the usage text alone.
    // Help has to open with exactly that text, so the two cannot drift apart.
    EXPECT_TRUE(help.out.starts_with(usage.substr(0, usage.find("clipwell_article：错误：")))) << help.out;
    for (const char* text : {"位置参数：", "选项：", "-h,--help", "显示帮助并退出"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
    for (const char* english : {"Usage", "Positionals", "Options", "Print this help"})
        EXPECT_EQ(help.out.find(english), std::string::npos) << english << "\n" << help.out;

    const auto version = parse({"--version"});
    EXPECT_FALSE(version.result.options);
    EXPECT_EQ(version.result.exit_code, 0);
    EXPECT_EQ(version.out, "clipwell_article " + program_version() + "\n");
}

// Without --tasks and --config the command line looks in the current directory first; the program's own
// folder serves only a workbook already there (a portable folder), the user's configuration folder only
// settings, and whatever is found nowhere is the current directory's.
TEST(ArticleFiles, SearchOrder) {
    const TempDir temp;
    const ArticleFileLocations where{temp.path() / "cwd", temp.path() / "program", temp.path() / "settings"};
    // present lists the files to create, relative to the temporary folder. The three paths are the
    // folders in which each file is expected to be looked up, not the files themselves.
    struct Case {
        const char* name;
        std::vector<fs::path> present;
        fs::path workbook, config, dotenv;
    };
    // Each file is searched for separately. In the third case program/config.yaml exists, yet the
    // settings folder's copy is chosen, because the program folder is not searched for settings.
    // In the fourth, settings/video_tasks.xlsx is passed over in the same way and the workbook
    // falls back to the current directory, while config.yaml comes from settings and .env from the
    // current directory.
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, where.current_directory, where.current_directory, where.current_directory},
        {"all in the current directory",
         {"cwd/video_tasks.xlsx", "cwd/config.yaml", "cwd/.env", "program/video_tasks.xlsx",
          "settings/config.yaml", "settings/.env"},
         where.current_directory,
         where.current_directory,
         where.current_directory},
        {"a portable folder and user settings",
         {"program/video_tasks.xlsx", "program/config.yaml", "settings/config.yaml", "settings/.env"},
         where.program_directory,
         *where.user_config_directory,
         *where.user_config_directory},
        {"each file where it is",
         {"cwd/.env", "settings/config.yaml", "settings/video_tasks.xlsx"},
         where.current_directory,
         *where.user_config_directory,
         where.current_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one temporary folder, so all three subfolders are emptied first; a file
        // left by an earlier case would otherwise be found by the search.
        for (const char* folder : {"cwd", "program", "settings"}) {
            fs::remove_all(temp.path() / folder);
            fs::create_directories(temp.path() / folder);
        }
        // Empty files are enough, since the lookup depends on a file being there and not on its
        // content.
        for (const fs::path& file : c.present) write_text_file(temp.path() / file, "");
        EXPECT_EQ(default_batch_workbook(where), c.workbook / "video_tasks.xlsx");
        const ConfigFiles files = default_config_files(where);
        EXPECT_EQ(files.config, c.config / "config.yaml");
        EXPECT_EQ(files.dotenv, c.dotenv / ".env");
    }
    // Without a known settings folder only the current directory is searched.
    const ArticleFileLocations bare{where.current_directory, where.program_directory, std::nullopt};
    // The last case left a config.yaml in settings and none in cwd. The answer is still the path
    // in cwd, which shows that the settings folder is ignored when it is not passed in.
    EXPECT_EQ(default_config_files(bare).config, where.current_directory / "config.yaml");
}

// The files of this road that cannot be used are named, with the reason in Chinese.
TEST(ArticleFiles, FailuresNameThePath) {
    const TempDir temp;
    // A plain file stands where a folder is needed, so creating anything beneath it fails.
    const fs::path not_a_folder = temp.path() / "文件";
    write_text_file(not_a_folder, "");
    const fs::path lock = not_a_folder / "video_tasks.xlsx.lock";
    // The message names the lock file, the workbook's name with .lock appended, because the lock
    // is what the batch fails to create here.
    EXPECT_EQ(error_text([&] { _run_batch_rows(not_a_folder / "video_tasks.xlsx", {}); }),
              "无法创建批处理锁文件 " + path_to_utf8(lock) + "：路径中有一段不是文件夹");

    const fs::path folder_as_config = temp.path() / "config.yaml";
    // A folder with the name of the settings file exists but cannot be read as a file, which must
    // be told apart from a missing or malformed one.
    fs::create_directories(folder_as_config);
    EXPECT_EQ(error_text([&] { load_config(folder_as_config, temp.path() / ".env"); }),
              "无法读取配置文件 " + path_to_utf8(folder_as_config) + "：这是一个文件夹，不是文件");

    const fs::path broken = temp.path() / "broken.yaml";
    // The bracket is not closed, so the YAML is malformed. The check covers just the start of the
    // message, because further detail may follow the path.
    write_text_file(broken, "a: [1, 2\n");
    EXPECT_TRUE(error_text([&] {
                    load_config(broken);
                }).starts_with("配置文件不是有效的 YAML：" + path_to_utf8(broken)));
}

TEST(ArticleCommandLine, MalformedCommandLinesEndWithTwo) {
    // expected is a fragment that may stand anywhere in the error output, after the usage text
    // that each of these failures also prints.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // Exactly one address is accepted, so "extra" after "u" is reported as unrecognised. Stage
    // names are case-sensitive, and a profile made of blanks counts as empty. In the first case
    // the leftover value 3 is reported before --pages, so the order of leftovers is part of the
    // expected text.
    const std::vector<Case> cases = {
        {"unknown option", {"u", "--pages", "3"}, "无法识别的参数：3 --pages"},
        {"fractional image count", {"u", "--images", "1.5"}, "--images 的值无效：'1.5'"},
        {"image count in words", {"u", "--images", "two"}, "--images 的值无效：'two'"},
        {"image number in words", {"u", "--regen", "x"}, "--regen 的值无效：'x'"},
        {"stage outside the five",
         {"u", "--from", "publish"},
         "--from 的取值 'publish' 不在可选范围内：{download,transcribe,polish,images,assemble}"},
        {"stage in capitals", {"u", "--from", "Polish"}, "--from 的取值 'Polish' 不在可选范围内"},
        {"unsupported browser", {"u", "--cookies-from-browser", "safari"}, "不支持的浏览器：safari；可选："},
        {"empty profile", {"u", "--cookies-from-browser", "chrome:  "}, "浏览器 Profile 路径不能为空。"},
        {"option without its value", {"u", "--images"}, "--images 缺少取值"},
        {"two addresses", {"u", "extra"}, "无法识别的参数：extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.result.options);
        EXPECT_EQ(parsed.result.exit_code, 2);
        EXPECT_TRUE(parsed.err.starts_with("用法：clipwell_article [-h]")) << parsed.err;
        EXPECT_NE(parsed.err.find("clipwell_article：错误："), std::string::npos) << parsed.err;
        EXPECT_NE(parsed.err.find(c.expected), std::string::npos) << parsed.err;
    }
}

TEST(ArticlePipelineRules, StagesInOrder) {
    // The index is the stage's position in running order, so reordering STAGES or inserting a
    // stage changes these numbers. An unknown name throws instead of yielding an index.
    EXPECT_EQ(STAGES.size(), 5u);
    EXPECT_EQ(stage_index("download"), 0u);
    EXPECT_EQ(stage_index("transcribe"), 1u);
    EXPECT_EQ(stage_index("polish"), 2u);
    EXPECT_EQ(stage_index("images"), 3u);
    EXPECT_EQ(stage_index("assemble"), 4u);
    EXPECT_THROW(stage_index("publish"), std::invalid_argument);
}

TEST(ArticlePipelineRules, TagsOverride) {
    // An absent value gives an absent result, which means no override; that differs from an empty
    // list.
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::optional<std::vector<std::string>> expected;
    };
    // The third value splits at its commas into six pieces. Four are empty once trimmed, one of
    // them holding just the ideographic space U+3000, so two tags remain in their original order.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, std::nullopt},
        {"trimmed, repeats dropped, order kept", "a, b, a", std::vector<std::string>{"a", "b"}},
        {"empty pieces dropped", ",, 机器学习 ,\u3000,AI,", std::vector<std::string>{"机器学习", "AI"}},
        {"one tag", "视频笔记", std::vector<std::string>{"视频笔记"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_parse_tags(c.value), c.expected);
    }
    // Tags that were given but hold nothing usable are an error, unlike tags that were not given.
    // " , ," for example splits into three blank pieces.
    for (const char* empty : {"", " , ,", ",", "\u3000"}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(error_text([&] { _parse_tags(std::string(empty)); }), "--tags 至少要包含一个非空标签。");
    }
}

TEST(ArticlePipelineRules, StoredFilesAndTheirMessages) {
    TempDir work;
    write_text_file(work / "metadata.json", "{\"id\": \"v1\", \"title\": \"标题\"}");
    write_text_file(work / "list.json", "[1, 2]");
    write_text_file(work / "broken.json", "{\"id\": ");
    // Byte E9 opens a multi-byte sequence in UTF-8, but a quotation mark follows it, so the text
    // is invalid although its JSON structure is complete.
    write_text_file(work / "latin1.json", "{\"title\": \"caf\xE9\"}");
    write_text_file(work / "transcript.txt", " \n 第一句。\n第二句。\t\n");
    write_text_file(work / "blank.txt", " \n\u3000\n");

    const Json stored = _load_json_file(work / "metadata.json", "polish");
    EXPECT_EQ(stored["title"], "标题");
    // The second argument is the stage the user wants to resume from; here it shows up in the
    // message.
    EXPECT_EQ(error_text([&] { _load_json_file(work / "missing.json", "images"); }),
              "缺少 missing.json，不能从 images 阶段继续。");
    EXPECT_EQ(error_text([&] { _load_json_file(work / "list.json", "assemble"); }),
              "list.json 必须包含 JSON 对象。");
    for (const char* name : {"broken.json", "latin1.json"}) {
        SCOPED_TRACE(name);
        const std::string message = error_text([&] { _load_json_file(work / name, "polish"); });
        EXPECT_TRUE(message.starts_with(std::string(name) + " 不是有效 JSON：")) << message;
        // Something must follow the prefix, so the user also gets the cause. Its wording is left
        // open.
        EXPECT_GT(message.size(), std::string(name).size() + std::string(" 不是有效 JSON：").size())
            << message;
    }
    EXPECT_EQ(error_text([&] { _load_article(work.path()); }),
              "缺少 article.draft.json，不能从 images/assemble 阶段继续。");

    // Blanks are trimmed at both ends, while the line break between the two sentences stays. A
    // file of nothing but blanks, U+3000 included, therefore counts as empty.
    EXPECT_EQ(_require_text(work / "transcript.txt", "polish"), "第一句。\n第二句。");
    EXPECT_EQ(error_text([&] { _require_text(work / "blank.txt", "polish"); }),
              "blank.txt 为空，不能从 polish 阶段继续。");
    EXPECT_EQ(error_text([&] { _require_text(work / "none.txt", "polish"); }),
              "缺少 none.txt，不能从 polish 阶段继续。");

    // A stored record missing keys gives empty texts; numbers are read as the extractor's record would be.
    const VideoMetadata partial = _metadata_from_json(Json::parse(R"({"title": "t", "duration": 95.0})"));
    // The number 95.0 becomes the text "95.0", not "95", and the keys that are absent become empty
    // strings instead of causing an error.
    EXPECT_EQ(partial,
              (VideoMetadata{
                  .id = "", .source_id = "", .title = "t", .url = "", .uploader = "", .duration = "95.0"}));
}

TEST(ArticlePipelineRules, LocalMetadataRecordBytes) {
    TempDir work;
    const fs::path clip = work / "我的 讲座.final.mp4";
    // The content is no video, so the record has to be built without decoding the file, and its
    // duration stays empty.
    write_text_file(clip, "not really a video");
    const VideoMetadata record = local_metadata(clip);
    const std::string path = path_to_utf8(clip);
    // The comparison is byte for byte: key order, two-space indent, unescaped Chinese and the
    // final line break all count. Only the last extension is removed for the title, so .final
    // stays, and the path serves as both source_id and url.
    EXPECT_EQ(metadata_json_text(record), "{\n  \"id\": \"" + local_video_id(clip) +
                                              "\",\n  \"source_id\": \"" + path +
                                              "\",\n  \"title\": \"我的 讲座.final\",\n  \"url\": \"" + path +
                                              "\",\n  \"uploader\": \"\",\n  \"duration\": \"\"\n}\n");
}

// Sets a file's modification time to `base` plus `nanoseconds`.
void touch(const fs::path& path, fs::file_time_type base, long long nanoseconds) {
    // The file has to be written before its time is set, because writing would move the time
    // again.
    if (!fs::exists(path)) write_text_file(path, "x");
    // Some cases differ by a single nanosecond, so they depend on a file system that stores times
    // that finely.
    fs::last_write_time(path, base + std::chrono::nanoseconds(nanoseconds));
}

TEST(ArticlePipelineRules, CurrentTranscriptComparesOnlyTheChosenFamily) {
    struct Case {
        const char* name;
        // File name → modification time in nanoseconds after a common base.
        std::vector<std::pair<std::string, long long>> files;
        bool current;
    };
    // The source is a subtitle if there is one, else audio, else video; other families are not
    // compared. Both transcript files must exist and neither may be older than the source. With
    // audio at 5, text at 9 and srt at 4, the srt makes the pair stale.
    const std::vector<Case> cases = {
        {"transcript newer than the audio",
         {{"audio.m4a", 0}, {"transcript.txt", 5}, {"transcript.srt", 5}},
         true},
        {"same times count as current",
         {{"audio.m4a", 5}, {"transcript.txt", 5}, {"transcript.srt", 5}},
         true},
        {"one nanosecond older than the audio",
         {{"audio.m4a", 5}, {"transcript.txt", 9}, {"transcript.srt", 4}},
         false},
        {"srt missing", {{"audio.m4a", 0}, {"transcript.txt", 5}}, false},
        {"no source at all", {{"transcript.txt", 5}, {"transcript.srt", 5}}, false},
        {"a newer subtitle makes it stale although the audio is older",
         {{"audio.m4a", 0}, {"subtitle.zh.vtt", 9}, {"transcript.txt", 5}, {"transcript.srt", 5}},
         false},
        {"with a subtitle the newer audio does not count",
         {{"subtitle.zh.vtt", 0},
          {"audio.m4a", 9},
          {"video.mp4", 9},
          {"transcript.txt", 5},
          {"transcript.srt", 5}},
         true},
        {"audio family before the video",
         {{"audio.wav", 0}, {"video.mp4", 9}, {"transcript.txt", 5}, {"transcript.srt", 5}},
         true},
        {"video family when there is no audio",
         {{"video.mp4", 9}, {"transcript.txt", 5}, {"transcript.srt", 5}},
         false},
        {"a file that is no media is no source",
         {{"audio.txt", 9}, {"video.mp4", 0}, {"transcript.txt", 5}, {"transcript.srt", 5}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        // One base per case keeps the offsets comparable, and an hour back keeps the times in the
        // past.
        const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& [name, offset] : c.files) touch(work / name, base, offset);
        const auto found = current_transcript(work.path());
        EXPECT_EQ(found.has_value(), c.current);
        if (found) {
            EXPECT_EQ(*found, work / "transcript.txt");
        }
    }
}

}  // namespace
}  // namespace clipwell
