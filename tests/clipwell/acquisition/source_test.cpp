#include <gtest/gtest.h>

#include "clipwell/acquisition/extractor.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/acquisition/source_internal.h"
#include "clipwell/foundation/errors.h"
#include "http_server.h"
#include "test_support.h"

namespace clipwell {
namespace {

using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;

struct UrlCase {
    std::string input;
    std::string expected;
};

TEST(NormalizeVideoUrl, FindsTheAddressInShareTextsAndRewritesDouyinJingxuan) {
    const std::vector<UrlCase> cases = {
        // share texts: the address ends at Chinese punctuation or white space
        {"3.02 复制打开抖音，看看【某某的作品】 https://v.douyin.com/iRNBho6u/，复制此链接",
         "https://v.douyin.com/iRNBho6u/"},
        {"【标题】https://b23.tv/AbCdEf。", "https://b23.tv/AbCdEf"},
        {"看这个：https://www.bilibili.com/video/BV1xx411c7mD?p=2 很好看",
         "https://www.bilibili.com/video/BV1xx411c7mD?p=2"},
        // trailing ASCII punctuation is cut from an address inside a text, kept for an address alone
        {"see (https://example.com/watch?v=1).", "https://example.com/watch?v=1"},
        {"at https://example.com/a!?;:,]}", "https://example.com/a"},
        {"  https://example.com/a.  ", "https://example.com/a."},
        {"https://example.com/a)", "https://example.com/a)"},
        // the scheme in capitals
        {"HTTPS://Example.com/Video", "HTTPS://Example.com/Video"},
        {"看 HTTP://Example.com/V，", "HTTP://Example.com/V"},
        // no address: unchanged, white space included
        {"  没有地址 ftp://example.com/x  ", "  没有地址 ftp://example.com/x  "},
        {"", ""},
        // Douyin jingxuan pages that name the video only by modal_id
        {"https://www.douyin.com/jingxuan?foo=1&modal_id=123&bar=2", "https://www.douyin.com/video/123"},
        {"https://www.douyin.com/jingxuan/?modal_id=123", "https://www.douyin.com/video/123"},
        {"https://WWW.DOUYIN.COM/jingxuan?modal_id=123", "https://www.douyin.com/video/123"},
        {"https://www.douyin.com/jingxuan?modal_id=&modal_id=456", "https://www.douyin.com/video/456"},
        {"https://www.douyin.com/jingxuan?modal%5Fid=%37%38", "https://www.douyin.com/video/78"},
        {"复制 https://www.douyin.com/jingxuan?modal_id=789。", "https://www.douyin.com/video/789"},
        {"https://www.douyin.com/jingxuan?modal_id=abc", "https://www.douyin.com/jingxuan?modal_id=abc"},
        {"https://www.douyin.com/jingxuan?modal_id=", "https://www.douyin.com/jingxuan?modal_id="},
        {"https://www.douyin.com/jingxuan/more?modal_id=123",
         "https://www.douyin.com/jingxuan/more?modal_id=123"},
        {"https://example.com/jingxuan?modal_id=123", "https://example.com/jingxuan?modal_id=123"},
        // without an http(s) address the text itself is parsed: a protocol-relative page is rewritten too
        {"//www.douyin.com/jingxuan?modal_id=7345678901234567890",
         "https://www.douyin.com/video/7345678901234567890"},
        {"www.douyin.com/jingxuan?modal_id=7", "www.douyin.com/jingxuan?modal_id=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_video_url(c.input), c.expected);
    }
}

TEST(VideoAddressesIn, EveryAddressOfAPastedTextOnceInOrder) {
    const struct {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"1.2 复制打开抖音，看看【甲的作品】春天 https://v.douyin.com/aaa/ 复制此链接\n"
         "3.4 看看【乙的作品】 https://v.douyin.com/bbb/ 打开Dou音",
         {"https://v.douyin.com/aaa/", "https://v.douyin.com/bbb/"}},
        {"https://v.douyin.com/aaa/ https://www.bilibili.com/video/BV1ab\thttps://v.douyin.com/ccc/",
         {"https://v.douyin.com/aaa/", "https://www.bilibili.com/video/BV1ab", "https://v.douyin.com/ccc/"}},
        {"https://v.douyin.com/aaa/，https://v.douyin.com/bbb/；https://v.douyin.com/ccc/。",
         {"https://v.douyin.com/aaa/", "https://v.douyin.com/bbb/", "https://v.douyin.com/ccc/"}},
        {"https://v.douyin.com/aaa/、https://v.douyin.com/aaa/ https://v.douyin.com/bbb/.",
         {"https://v.douyin.com/aaa/", "https://v.douyin.com/bbb/"}},
        {"https://www.douyin.com/jingxuan?modal_id=123 https://v.douyin.com/bbb/",
         {"https://www.douyin.com/video/123", "https://v.douyin.com/bbb/"}},
        {"看看 https://v.douyin.com/aaa/ 复制此链接", {"https://v.douyin.com/aaa/"}},
        {"没有地址的文字", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(video_addresses_in(test.text), test.expected);
    }
}

TEST(NormalizeVideoUrl, DouyinHostsAreSettings) {
    ScopedEnv env;
    env.set(DOUYIN_DOMAIN_ENV, "douyin.test").set(DOUYIN_WEB_HOST_ENV, "web.douyin.test");
    EXPECT_EQ(normalize_video_url("http://m.douyin.test:8080/jingxuan?modal_id=5"),
              "https://web.douyin.test/video/5");
    EXPECT_EQ(normalize_video_url("https://www.douyin.com/jingxuan?modal_id=5"),
              "https://www.douyin.com/jingxuan?modal_id=5");
}

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ClipwellError& error) {
        return error.what();
    }
    return "<no error>";
}

TEST(SafeVideoMetadata, BuildsTheSixTextsFromTheInfoRecord) {
    const Json info =
        Json::parse(R"({"id": " BV1xx/411 c7mD ", "title": "  标题 ", "webpage_url": "https://site/v",
                                      "uploader": "某人", "duration": 61.5, "formats": []})");
    const VideoMetadata metadata = _safe_video_metadata(info, "https://fallback/");
    EXPECT_EQ(metadata,
              (VideoMetadata{"BV1xx-411-c7mD", "BV1xx/411 c7mD", "标题", "https://site/v", "某人", "61.5"}));
    EXPECT_EQ(metadata.to_json().dump(), Json::parse(R"({"id":"BV1xx-411-c7mD","source_id":"BV1xx/411 c7mD",
        "title":"标题","url":"https://site/v","uploader":"某人","duration":"61.5"})")
                                             .dump());

    // numbers as text, empty and zero values, the address as the fallback for webpage_url
    const VideoMetadata numeric = _safe_video_metadata(
        Json::parse(R"({"id": 7421, "title": "t", "webpage_url": "", "uploader": null, "duration": 61})"),
        "https://x/");
    EXPECT_EQ(numeric, (VideoMetadata{"7421", "7421", "t", "https://x/", "", "61"}));
    EXPECT_EQ(_safe_video_metadata(Json::parse(R"({"id": "a", "title": "t", "duration": 0})"), "u").duration,
              "");
    EXPECT_EQ(
        _safe_video_metadata(Json::parse(R"({"id": "a", "title": "t", "duration": 95.0})"), "u").duration,
        "95.0");
    EXPECT_EQ(
        _safe_video_metadata(Json::parse(R"({"id": "a", "title": "t", "duration": 0.1})"), "u").duration,
        "0.1");
    EXPECT_EQ(_safe_video_metadata(Json::parse(R"({"id": "--a.b_c--", "title": "t"})"), "u").id, "a.b_c");
}

TEST(SafeVideoMetadata, RejectsListsMissingIdentityAndUnusableIds) {
    const std::string playlist = "暂不支持播放列表，请提供单个视频地址。";
    const std::string no_identity = "无法从视频地址读取视频 ID 或标题。";
    const std::string unusable = "视频 ID 不能用作输出目录名。";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"_type": "playlist", "id": "list", "title": "合集"})", playlist},
        {R"({"title": "t"})", no_identity},
        {R"({"id": "a", "title": "   "})", no_identity},
        {R"({"id": 0, "title": "t"})", no_identity},
        {R"({"id": "...", "title": "t"})", unusable},
        {R"({"id": "视频", "title": "t"})", unusable},
    };
    for (const auto& [info, message] : cases) {
        SCOPED_TRACE(info);
        EXPECT_EQ(error_of([&, &info = info] { _safe_video_metadata(Json::parse(info), "u"); }), message);
    }
}

TEST(PickSubtitleLanguage, ManualSubtitlesWinThenPreferenceOrder) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"subtitles": {"en": []}, "automatic_captions": {"zh-Hans": []}})", "en"},
        {R"({"automatic_captions": {"zh": [], "zh-CN": []}})", "zh-CN"},
        {R"({"subtitles": {}, "automatic_captions": {"fr": [], "zh-Hans": [], "en": []}})", "zh-Hans"},
        {R"({"subtitles": null, "automatic_captions": {"de": []}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [info, expected] : cases) {
        SCOPED_TRACE(info);
        EXPECT_EQ(pick_subtitle_language(Json::parse(info)), expected);
    }
}

TEST(DownloadOptions, SetsExactlyTheGivenKeysInOrder) {
    const auto keys = [](const ExtractorOptions& options) { return options.keys(); };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys(_download_options({})), (Keys{"noplaylist", "quiet", "no_warnings"}));
    EXPECT_EQ(keys(_download_options({.proxy = "", .cookies_from_browser = ""})),
              (Keys{"noplaylist", "quiet", "no_warnings"}));

    const ExtractorOptions full = _download_options({.proxy = "socks5://127.0.0.1:1080",
                                                     .cookies_from_browser = "chrome: Profile 1",
                                                     .cookie_file = std::filesystem::path("/tmp/饼干.txt")});
    EXPECT_EQ(keys(full),
              (Keys{"noplaylist", "quiet", "no_warnings", "proxy", "cookiesfrombrowser", "cookiefile"}));
    EXPECT_EQ(*full.get<bool>("noplaylist"), true);
    EXPECT_EQ(*full.get<std::string>("proxy"), "socks5://127.0.0.1:1080");
    EXPECT_EQ(*full.get<std::vector<std::string>>("cookiesfrombrowser"),
              (std::vector<std::string>{"chrome", " Profile 1"}));
    EXPECT_EQ(*full.get<std::string>("cookiefile"), "/tmp/饼干.txt");

    EXPECT_EQ(error_of([] { _download_options({.cookies_from_browser = "safari"}); }),
              "不支持的浏览器：safari；可选：brave, chrome, edge, firefox");
}

TEST(ExtractorArguments, EveryOptionKeyBecomesItsSwitch) {
    ExtractorOptions options = _download_options({.proxy = "http://proxy:8080",
                                                  .cookies_from_browser = "firefox:C:\\p",
                                                  .cookie_file = std::filesystem::path("/c/cookies.txt")});
    options.set("format", "bestaudio[ext=m4a]/bestaudio")
        .set("outtmpl", "/w/audio.%(ext)s")
        .set("skip_download", true)
        .set("writesubtitles", true)
        .set("writeautomaticsub", false)
        .set("subtitleslangs", std::vector<std::string>{"zh-Hans"})
        .set("subtitlesformat", "vtt/best");
    EXPECT_EQ(extractor_arguments(options), (std::vector<std::string>{"--no-playlist",
                                                                      "--quiet",
                                                                      "--no-warnings",
                                                                      "--proxy",
                                                                      "http://proxy:8080",
                                                                      "--cookies-from-browser",
                                                                      "firefox:C:\\p",
                                                                      "--cookies",
                                                                      "/c/cookies.txt",
                                                                      "--format",
                                                                      "bestaudio[ext=m4a]/bestaudio",
                                                                      "--output",
                                                                      "/w/audio.%(ext)s",
                                                                      "--skip-download",
                                                                      "--write-subs",
                                                                      "--no-write-auto-subs",
                                                                      "--sub-langs",
                                                                      "zh-Hans",
                                                                      "--sub-format",
                                                                      "vtt/best"}));

    ExtractorOptions with_hooks;
    with_hooks.set("progress_hooks", std::vector<ExtractorProgressHook>{[](const ProgressStatus&) {}});
    const auto hook_arguments = extractor_arguments(with_hooks);
    ASSERT_EQ(hook_arguments.size(), 4u);
    EXPECT_EQ(hook_arguments[0], "--progress");
    EXPECT_EQ(hook_arguments[2], "--progress-template");

    ExtractorOptions unknown;
    unknown.set("verbose", true);
    EXPECT_THROW(extractor_arguments(unknown), std::invalid_argument);
    ExtractorOptions wrong_type;
    wrong_type.set("proxy", true);
    EXPECT_THROW(extractor_arguments(wrong_type), std::invalid_argument);
}

TEST(ExtractorOptions, SetReplacesInPlaceAndEraseRemoves) {
    ExtractorOptions options;
    options.set("quiet", true).set("format", "a").set("quiet", false);
    EXPECT_EQ(options.keys(), (std::vector<std::string>{"quiet", "format"}));
    EXPECT_EQ(*options.get<bool>("quiet"), false);
    EXPECT_EQ(options.get<std::string>("quiet"), nullptr);
    EXPECT_TRUE(options.erase("quiet"));
    EXPECT_FALSE(options.contains("quiet"));
}

TEST(ExtractorErrorText, ShowsTheExtractorsOwnErrorLines) {
    EXPECT_EQ(extractor_error_text(
                  "WARNING: slow\nERROR: [generic] None: Unable to download webpage: HTTP Error 404\n", 1),
              "ERROR: [generic] None: Unable to download webpage: HTTP Error 404");
    EXPECT_EQ(extractor_error_text("ERROR: \r[download] Got error: timed out\r\n", 1),
              "ERROR: [download] Got error: timed out");
    EXPECT_EQ(extractor_error_text("Traceback (most recent call last):\n  File \"x\", line 1\n"
                                   "FileNotFoundError: could not find firefox cookies database in /p\n",
                                   1),
              "FileNotFoundError: could not find firefox cookies database in /p");
    EXPECT_EQ(extractor_error_text("", 3), "yt-dlp 异常退出，退出状态 3。");
}

TEST(MetadataJson, HouseLayoutWithNonAsciiAsIs) {
    const VideoMetadata metadata{"BV1", "BV1", "标题 \"引号\" \\", "https://x/v", "", "61"};
    EXPECT_EQ(metadata_json_text(metadata),
              "{\n  \"id\": \"BV1\",\n  \"source_id\": \"BV1\",\n  \"title\": \"标题 \\\"引号\\\" \\\\\",\n"
              "  \"url\": \"https://x/v\",\n  \"uploader\": \"\",\n  \"duration\": \"61\"\n}\n");
    TempDir dir;
    write_metadata_json(dir.path(), metadata);
    EXPECT_EQ(clipwell::testing::read_file(dir / "metadata.json"), metadata_json_text(metadata));
}

}  // namespace
}  // namespace clipwell
