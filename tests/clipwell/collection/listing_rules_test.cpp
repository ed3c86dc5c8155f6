/*
 * Pins the rules by which listing turns pasted addresses and JSON answers into collections,
 * episodes and errors. Most tests feed literal input to one function and compare the result or the
 * exact error text, with tables whose trace names the failing row. Two tests put lambdas in place
 * of the metadata read and the network, and record what listing hands to them. The last one checks
 * how API addresses follow environment variables.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipwell/collection/clients_internal.h"
#include "clipwell/collection/form_encode.h"
#include "clipwell/collection/listing.h"
#include "clipwell/collection/listing_internal.h"
#include "clipwell/collection/platforms.h"
#include "clipwell/foundation/url.h"
#include "test_support.h"

namespace clipwell::collection {
namespace {

using ::clipwell::collection::detail::_episode_map;
using ::clipwell::collection::detail::_item_episode;
using ::clipwell::collection::detail::_shared_title_prefix;

using ::clipwell::collection::detail::_validate_api_response;
using ::clipwell::collection::detail::_validate_bilibili_api_response;

using clipwell::ClipwellError;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using ::testing::ElementsAre;

Json parse(const char* text) {
    return Json::parse(text);
}

using clipwell::testing::error_text;

TEST(ValueRules, HasValueAsTextAndWholeNumbers) {
    // Null, false, zero in either number form and empty text, lists or objects all count as
    // missing. Later rules depend on this when they choose between two fields.
    for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
        SCOPED_TRACE(empty);
        const Json value = parse(empty);
        EXPECT_FALSE(json_has_value(&value));
    }
    // Only the outer value is looked at: a single blank, a list holding 0 and an object whose one
    // member is null all count as present.
    const Json present = parse(R"([true, 1, -2, 0.5, " ", [0], {"a": null}])");
    for (const Json& value : present) {
        SCOPED_TRACE(value.dump());
        EXPECT_TRUE(json_has_value(&value));
    }
    // A null pointer is accepted and means missing, so the result of a lookup that found nothing
    // can be passed on.
    EXPECT_FALSE(json_has_value(nullptr));

    // Numbers keep their JSON spelling, while text comes back without quotes and with its blanks
    // untouched; trimming is left to the callers.
    EXPECT_EQ(json_text(parse("123")), "123");
    EXPECT_EQ(json_text(parse("1.5")), "1.5");
    EXPECT_EQ(json_text(parse("\" x \"")), " x ");
    // A value built deeper than the JSON limit is refused instead of being written out recursively.
    Json deep = Json::array();
    // Each turn wraps the value in one more array. Moving it hands over the nest instead of
    // copying it at every level.
    for (int level = 0; level < 100000; ++level) deep = Json::array({std::move(deep)});
    EXPECT_EQ(error_text([&] { json_text(deep); }), "JSON 数据嵌套超过 256 层，不可接受。");

    struct Case {
        const char* json;
        std::optional<long long> expected;
    };
    // Numbers are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text is trimmed and must then
    // be a whole number in full, so the text 1.5 gives nothing although the number would give 1.
    // Twenty nines do not fit a long long and give nothing instead of a wrapped value.
    for (const Case& c : std::vector<Case>{{"7", 7},
                                           {"-3", -3},
                                           {"2.9", 2},
                                           {"-2.9", -2},
                                           {"\" 12 \"", 12},
                                           {"\"-4\"", -4},
                                           {"\"1.5\"", std::nullopt},
                                           {"\"abc\"", std::nullopt},
                                           {"\"\"", std::nullopt},
                                           {"null", std::nullopt},
                                           {"[1]", std::nullopt},
                                           {"\"99999999999999999999\"", std::nullopt}}) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(as_whole_number(parse(c.json)), c.expected);
    }
    // Leading zeros are fine, but empty text and a sign are refused, so a negative number never
    // passes as an ID.
    EXPECT_TRUE(all_digits("0123"));
    EXPECT_FALSE(all_digits(""));
    EXPECT_FALSE(all_digits("12a"));
    EXPECT_FALSE(all_digits("-1"));
}

TEST(Addresses, SplitQueryAndFormEncoding) {
    // Scheme and host come back in lower case, and the user name and port are left out of the
    // host, so hosts can be compared as plain text.
    const UrlParts parts =
        split_url("HTTPS://User@WWW.Douyin.COM:8443/video/12?modal_id=&modal_id=34&x=1#frag");
    EXPECT_EQ(parts.scheme, "https");
    EXPECT_EQ(parts.hostname, "www.douyin.com");
    EXPECT_EQ(parts.path, "/video/12");
    // The first modal_id is blank and is passed over; the result is the first value that is not
    // empty.
    EXPECT_EQ(first_query_value(parts.query, "modal_id"), "34");
    EXPECT_EQ(first_query_value("a=%E4%B8%AD+b", "a"), "中 b");
    // A name without an equals sign has no value, which differs from an empty text.
    EXPECT_EQ(first_query_value("a", "a"), std::nullopt);
    // Without a scheme the text before the first slash is not taken for a host, so such an address
    // has an empty one.
    EXPECT_EQ(split_url("www.douyin.com/video/1").hostname, "");

    Json query = Json::object();
    query["mix_id"] = "a b/中";
    query["cursor"] = 20;
    query["only_normal"] = "true";
    // Members keep the order in which they were added. A blank becomes a plus, the slash %2F and 中
    // its three UTF-8 bytes; the number is written without quotes.
    EXPECT_EQ(form_encode(query), "mix_id=a+b%2F%E4%B8%AD&cursor=20&only_normal=true");
}

TEST(DouyinAddresses, DirectSeedVideoId) {
    // A modal_id made of digits is enough even when the path holds no ID.
    EXPECT_EQ(direct_seed_video_id("https://www.douyin.com/jingxuan/anything?modal_id=7312&x=1"), "7312");
    EXPECT_EQ(direct_seed_video_id("https://www.douyin.com/video/7312"), "7312");
    EXPECT_EQ(direct_seed_video_id("https://v.douyin.com/video/7312/"), "7312");
    // A modal_id that is not all digits is ignored and the path decides. The path must be /video/
    // plus digits with at most one closing slash, so the two addresses after this one give
    // nothing.
    EXPECT_EQ(direct_seed_video_id("https://www.douyin.com/video/7312?modal_id=abc"), "7312");
    EXPECT_EQ(direct_seed_video_id("https://www.douyin.com/video/7312//"), std::nullopt);
    EXPECT_EQ(direct_seed_video_id("https://www.douyin.com/video/7312/more"), std::nullopt);
    EXPECT_EQ(direct_seed_video_id("https://www.douyin.com/user/7312"), std::nullopt);
    EXPECT_EQ(direct_seed_video_id("https://www.bilibili.com/video/7312"), std::nullopt);
    // A short link carries no ID of its own; this is the case that needs the metadata read tested
    // below.
    EXPECT_EQ(direct_seed_video_id("https://v.douyin.com/AbCd/"), std::nullopt);
}

// The metadata road is a seam of its own; this test replaces it to see what listing does with its answer.
TEST(SeedResolution, ReadsMetadataOnlyWithoutDirectId) {
    std::vector<std::string> reads;
    AcquisitionHooks hooks;
    hooks.read_video_source_id = [&](const std::string& address, const std::optional<std::string>& proxy,
                                     const std::optional<std::string>& cookies) {
        // Each call is kept as one line with a dash for a missing proxy or cookie source, so one
        // comparison covers all three arguments.
        reads.push_back(address + "|" + proxy.value_or("-") + "|" + cookies.value_or("-"));
        return address.find("bad") == std::string::npos ? std::string("998877") : std::string("BV1xx");
    };
    // The address already holds 55, so the hook must not be called.
    EXPECT_EQ(resolve_seed_video_id("https://www.douyin.com/video/55", "socks5://p", "chrome", hooks), "55");
    EXPECT_TRUE(reads.empty());
    // The blanks around the address are removed before the hook sees it.
    EXPECT_EQ(resolve_seed_video_id("  https://v.douyin.com/Short/ ", "socks5://p", "chrome", hooks),
              "998877");
    EXPECT_THAT(reads, ElementsAre("https://v.douyin.com/Short/|socks5://p|chrome"));
    // Here the hook answers BV1xx, which is not all digits and is refused instead of being passed
    // on as a video ID.
    EXPECT_EQ(error_text([&] {
                  resolve_seed_video_id("https://v.douyin.com/bad/", std::nullopt, std::nullopt, hooks);
              }),
              "无法从地址中解析抖音视频 ID。");
}

TEST(DouyinCollectionInfo, ParsesMixOrSeries) {
    // When both blocks are usable, mix_info wins. The numeric ID becomes text, the name and
    // description are trimmed, and updated_to_episode 0 counts as missing, so the total comes from
    // current_episode: the text 12 read as 12.
    const CollectionInfo mix =
        parse_collection_info(parse(R"({"mix_info": {"mix_id": 7001, "mix_name": " 课程 ", "desc": " 简介 ",
                               "statis": {"updated_to_episode": 0, "current_episode": "12"}},
                  "series_info": {"series_id": "S9", "series_name": "剧集"}})"),
                              "55");
    EXPECT_EQ(mix, (CollectionInfo{"7001", "课程", "简介", "55", 12}));

    // Here mix_info is text and not an object, so series_info is used. Its missing name is
    // replaced by one built from the trimmed ID, and the missing count gives 0.
    const CollectionInfo series = parse_collection_info(
        parse(R"({"mix_info": "none", "series_info": {"series_id": " S9 ", "desc": "d"}})"), "1");
    EXPECT_EQ(series, (CollectionInfo{"S9", "抖音合集-S9", "d", "1", 0}));

    // A reported count below zero is raised to 0, and one that cannot be read, as in the next
    // case, also gives 0.
    EXPECT_EQ(parse_collection_info(
                  parse(R"({"mix_info": {"mix_id": "m", "statis": {"current_episode": -4}}})"), "1")
                  .total_reported,
              0);
    EXPECT_EQ(parse_collection_info(
                  parse(R"({"mix_info": {"mix_id": "m", "statis": {"current_episode": "x"}}})"), "1")
                  .total_reported,
              0);
    // A missing, blank or zero ID means there is no collection, and all three end in the same
    // error.
    for (const char* detail :
         {R"({})", R"({"mix_info": {"mix_id": "  "}})", R"({"mix_info": {"mix_id": 0}})"}) {
        SCOPED_TRACE(detail);
        EXPECT_EQ(error_text([&] { parse_collection_info(parse(detail), "1"); }),
                  "该视频不属于可读取的抖音合集。");
    }
}

TEST(DouyinEpisodes, MapAndItemEpisode) {
    // Values follow the whole-number rule, so the text 4 is kept as 4, while entries for x and
    // null are dropped without an error.
    EXPECT_EQ(_episode_map(parse(R"({"item_id_to_episode": {"a": 3, "b": "4", "c": "x", "d": null}})")),
              (std::map<std::string, long long>{{"a", 3}, {"b", 4}}));
    // The map may also arrive as JSON text inside the JSON and is then parsed a second time.
    EXPECT_EQ(_episode_map(parse(R"({"item_id_to_episode": "{\"a\": 2}"})")),
              (std::map<std::string, long long>{{"a", 2}}));
    // The text holds 300 nested lists, past the limit of 256. Too much depth is an error, whereas
    // the broken text in the next table only gives an empty map.
    const Json deep_map = {
        {"item_id_to_episode", "{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}"}};
    EXPECT_EQ(error_text([&] { _episode_map(deep_map); }), "JSON 数据嵌套超过 256 层，不可接受。");
    for (const char* page : {R"({"item_id_to_episode": "{not json"})", R"({"item_id_to_episode": "[1]"})",
                             R"({"item_id_to_episode": [1]})", R"({})"}) {
        SCOPED_TRACE(page);
        EXPECT_TRUE(_episode_map(parse(page)).empty());
    }

    const std::map<std::string, long long> episodes = {{"10", 5}, {"11", 0}, {"12", -7}};
    struct Case {
        const char* item;
        long long expected;
    };
    // The item's own current_episode comes first, then the map, then the fallback 9. Zero or
    // unreadable values pass the choice on, but -7 is a value: it stops the search and is raised
    // to 1, the lowest episode number.
    for (const Case& c : std::vector<Case>{
             {R"({"aweme_id": "10", "mix_info": {"statis": {"current_episode": 2}}})", 2},  // own beats map
             {R"({"aweme_id": 10})", 5},                                                    // id as text
             {R"({"aweme_id": "10", "mix_info": {"statis": {"current_episode": 0}}})", 5},  // 0 is missing
             {R"({"aweme_id": "11"})", 9},  // map 0 → fallback
             {R"({"aweme_id": "12"})", 1},  // negative → 1
             {R"({"aweme_id": "13", "mix_info": {"statis": {"current_episode": "abc"}}})", 9},
             {R"({"aweme_id": "13", "mix_info": {"statis": "3"}})", 9},
             {R"({"aweme_id": "13"})", 9}}) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(_item_episode(parse(c.item), episodes, 9), c.expected);
    }
}

TEST(BilibiliAddresses, SeriesReference) {
    // The list number and sid must be digits; bvid is optional, and its encoded blanks are decoded
    // and then trimmed, so %20BV1ab%20 gives BV1ab.
    EXPECT_EQ(parse_bilibili_series_reference("https://www.bilibili.com/list/123?sid=456&bvid=%20BV1ab%20"),
              (BilibiliSeriesReference{"123", "456", "BV1ab"}));
    EXPECT_EQ(parse_bilibili_series_reference("https://space.bilibili.com/list/123/?sid=456"),
              (BilibiliSeriesReference{"123", "456", ""}));
    // A pasted "%FF" used to reach the text functions as a byte that is no UTF-8 and ended the program.
    EXPECT_EQ(parse_bilibili_series_reference("https://www.bilibili.com/list/7?sid=9&bvid=BV1%FF"),
              (BilibiliSeriesReference{"7", "9", "BV1\uFFFD"}));
    // The rows fail for a sid that is not a number, no sid, a list number with a letter, an empty
    // list number, a path other than /list/, a short-link host and the other platform's host.
    for (const char* other :
         {"https://www.bilibili.com/list/123?sid=abc", "https://www.bilibili.com/list/123",
          "https://www.bilibili.com/list/12x?sid=4", "https://www.bilibili.com/list/?sid=4",
          "https://www.bilibili.com/video/123?sid=4", "https://b23.tv/list/123?sid=4",
          "https://www.douyin.com/list/123?sid=4"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(parse_bilibili_series_reference(other), std::nullopt);
    }
}

TEST(BilibiliCollectionInfo, SharedPrefixAndInfo) {
    // After trimming and skipping the empty title, both begin with 课程·第. That is cut back to the
    // separator, so half a word is never kept and 课程 remains.
    EXPECT_EQ(_shared_title_prefix({"课程·第1讲", " 课程·第2讲 ", ""}), "课程");
    // The shared part is only A, too short to serve as a title.
    EXPECT_EQ(_shared_title_prefix({"A·1", "A·2"}), "");
    // One title has nothing to be compared with, so it gives no prefix.
    EXPECT_EQ(_shared_title_prefix({"课程·第1讲"}), "");
    // The shared part ends in a hyphen with blanks around it, and these are removed as well.
    EXPECT_EQ(_shared_title_prefix({"Rust 入门 - 1", "Rust 入门 - 2"}), "Rust 入门");
    EXPECT_EQ(_shared_title_prefix({"第一季：开篇", "第一季：结尾"}), "第一季");
    // The third title shares no beginning with the others; one such title is enough to leave no
    // prefix.
    EXPECT_EQ(_shared_title_prefix({"系列｜一", "系列｜二", "别的｜三"}), "");
    EXPECT_EQ(_shared_title_prefix({"课程 ·一", "课程 ·二"}), "");

    const std::vector<CollectionVideo> videos = {{"BV1", "A·1", 1, "u1"}, {"BV2", "A·2", 2, "u2"}};
    const BilibiliSeriesReference reference{"7", "9", ""};
    // The reference has no video ID, so the first video's BV1 becomes the seed. The titles share
    // only A, so the name from the answer is used, and the text 40 is read as a number.
    EXPECT_EQ(
        parse_bilibili_collection_info(
            parse(R"({"data": {"meta": {"name": " 系列名 ", "description": " 说明 ", "total": "40"}}})"),
            reference, videos),
        (CollectionInfo{"bilibili-series-9", "系列名", "说明", "BV1", 40}));
    // With no data the title is built from the series ID, the seed comes from the reference and
    // the total is the number of videos, 2.
    EXPECT_EQ(parse_bilibili_collection_info(parse(R"({"data": null})"), {"7", "9", "BVseed"}, videos),
              (CollectionInfo{"bilibili-series-9", "Bilibili 合集-9", "", "BVseed", 2}));
    EXPECT_EQ(
        parse_bilibili_collection_info(parse(R"({"data": {"meta": {"total": "many"}}})"), reference, videos)
            .total_reported,
        2);
    // A usable shared prefix is preferred to the name N from the answer.
    EXPECT_EQ(
        parse_bilibili_collection_info(parse(R"({"data": {"meta": {"name": "N", "total": 5}}})"), reference,
                                       {{"BV1", "课程·第1讲", 1, "u"}, {"BV2", "课程·第2讲", 2, "u"}})
            .title,
        "课程");
}

TEST(Validation, PlatformErrorConventions) {
    struct Case {
        const char* answer;
        std::string douyin;
        std::string bilibili;
    };
    // Douyin is judged by status_code and described by status_msg, then message; Bilibili uses
    // code and message. In the second row the text 0 is an error although the number 0 is not, and
    // the empty message becomes a fixed phrase. Answers that are not objects are refused.
    for (const Case& c : std::vector<Case>{
             {R"({"status_code": 8, "message": "x", "code": 8})", "抖音合集接口返回错误 8：x",
              "Bilibili 合集接口返回错误 8：x"},
             {R"({"status_code": "0", "status_msg": "", "code": "0"})", "抖音合集接口返回错误 0：未知错误",
              "Bilibili 合集接口返回错误 0：未知错误"},
             {R"({"status_code": -1, "status_msg": "m1", "message": "m2", "code": -1})",
              "抖音合集接口返回错误 -1：m1", "Bilibili 合集接口返回错误 -1：m2"},
             {R"([1, 2])", "抖音合集接口没有返回 JSON 对象。", "Bilibili 合集接口没有返回 JSON 对象。"},
             {R"("text")", "抖音合集接口没有返回 JSON 对象。", "Bilibili 合集接口没有返回 JSON 对象。"},
         }) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(error_text([&] { _validate_api_response(parse(c.answer)); }), c.douyin);
        EXPECT_EQ(error_text([&] { _validate_bilibili_api_response(parse(c.answer)); }), c.bilibili);
    }
    // A missing or null code means success, as do 0, 0.0 and false.
    for (const char* fine : {R"({})", R"({"status_code": null, "code": null})",
                             R"({"status_code": 0, "code": 0})", R"({"status_code": 0.0, "code": false})"}) {
        SCOPED_TRACE(fine);
        EXPECT_NO_THROW(_validate_api_response(parse(fine)));
        EXPECT_NO_THROW(_validate_bilibili_api_response(parse(fine)));
    }
}

// With a request function the network is replaced completely: no session, no retries, no pauses.
TEST(RequestFunction, ReplacesTheNetwork) {
    std::vector<std::pair<std::string, Json>> calls;
    int pauses = 0;
    int exports = 0;
    // The first hook counts pauses between attempts, the second exports from the browser. Both
    // must stay at zero although a browser is named below.
    const ClientHooks hooks{[&](double) { ++pauses; },
                            [&](const std::string&, const std::filesystem::path&) { ++exports; }};
    DouyinCollectionClient client(
        "http://127.0.0.1:9", "chrome", 3,
        [&](const std::string& endpoint, const Json& query) {
            calls.emplace_back(endpoint, query);
            // Tested first because a page query carries no aweme_id for the next line to read.
            if (query.contains("cursor")) return parse(R"({"status_code": 8, "message": "x"})");
            if (query["aweme_id"] == "empty") return parse(R"({"aweme_detail": {}})");
            return parse(R"({"aweme_detail": {"aweme_id": "1"}})");
        },
        hooks);
    {
        ClientScope scope(client);
        EXPECT_EQ(client.video_detail("1"), parse(R"({"aweme_id": "1"})"));
        // An empty detail object counts as no detail, even though the answer reports no error.
        EXPECT_EQ(error_text([&] { client.video_detail("empty"); }),
                  "抖音没有返回视频详情；请更新 Chrome Cookie 后重试。");
        // Answers from the request function are still checked for platform errors.
        EXPECT_EQ(error_text([&] { client.collection_page("M", 40); }), "抖音合集接口返回错误 8：x");

        TempDir dir;
        std::filesystem::create_directories(dir / "sub");
        // There is no session to export, but the file is still written, with nothing in it.
        client.export_cookies(dir / "sub" / "cookies.txt");
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "sub" / "cookies.txt"));
        EXPECT_EQ(std::filesystem::file_size(dir / "sub" / "cookies.txt"), 0u);
    }
    // One entry for each client call: the error answers did not cause a second attempt.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].first, douyin_mix_api());
    // Comparing the dumped text also fixes the order and type of the parameters: the cursor is
    // passed through as the number 40.
    EXPECT_EQ(calls[2].second.dump(), R"({"mix_id":"M","cursor":40,"count":20})");
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(exports, 0);

    BilibiliCollectionClient bilibili(std::nullopt, std::nullopt, 3,
                                      [&](const std::string& endpoint, const Json& query) {
                                          calls.emplace_back(endpoint, query);
                                          return parse(R"({"code": 0, "data": {}})");
                                      });
    ClientScope scope(bilibili);
    bilibili.series_page("7", "9", 2);
    EXPECT_EQ(calls.back().first, bilibili_series_archives_api());
    // The IDs stay text while the page number and page size are numbers; page 2 is sent unchanged
    // as pn.
    EXPECT_EQ(calls.back().second.dump(),
              R"({"mid":"7","series_id":"9","only_normal":"true","sort":"desc","pn":2,"ps":30})");
}

TEST(Hosts, AreSettingsWithPublicDefaults) {
    ScopedEnv env;
    // Cleared first so that settings in the surrounding environment cannot hide the defaults.
    env.unset("CLIPWELL_DOUYIN_WEB_HOST")
        .unset("CLIPWELL_BILIBILI_API_HOST")
        .unset("CLIPWELL_BILIBILI_WEB_HOST");
    EXPECT_EQ(douyin_detail_api(), "https://www.douyin.com/aweme/v1/web/aweme/detail/");
    EXPECT_EQ(douyin_mix_api(), "https://www.douyin.com/aweme/v1/web/mix/aweme/");
    EXPECT_EQ(bilibili_series_api(), "https://api.bilibili.com/x/series/series");
    EXPECT_EQ(bilibili_series_archives_api(), "https://api.bilibili.com/x/series/archives");
    EXPECT_EQ(douyin_video_url("1"), "https://www.douyin.com/video/1");
    EXPECT_EQ(bilibili_video_url("BV1"), "https://www.bilibili.com/video/BV1");
    // The new hosts count from the next call on. A bare host gets https in front, while a full
    // origin keeps its scheme and loses its closing slash, so the path does not begin with two.
    env.set("CLIPWELL_DOUYIN_WEB_HOST", "douyin.example")
        .set("CLIPWELL_BILIBILI_API_HOST", "http://127.0.0.1:81/");
    EXPECT_EQ(douyin_video_url("1"), "https://douyin.example/video/1");
    EXPECT_EQ(bilibili_series_api(), "http://127.0.0.1:81/x/series/series");
}

}  // namespace
}  // namespace clipwell::collection
