/*
 * Checks the Douyin and Bilibili collection clients, and the listing functions built on them,
 * against HTTP handlers that return scripted answers in the test process. A typical test builds a
 * handler, starts a server with it, opens a client through a ClientScope, runs a request or a
 * whole listing, and then compares the result, the error text and the requests the server
 * recorded. Request counts matter as much as results, because they show where paging, retrying and
 * cancellation stop. The order server, client, scope lets the scope close the client before the
 * server is destroyed. Exact messages and query strings are asserted, so rewording an error or
 * reordering parameters breaks these tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "clipwell/collection/listing.h"
#include "clipwell/collection/platforms.h"
#include "loopback_api.h"

namespace clipwell::collection {
namespace {

using namespace testing_support;
using clipwell::ClipwellError;
using ::testing::ElementsAre;

// The handlers route on these paths and the assertions put them in front of the expected query
// strings, so they have to match what the clients send exactly, trailing slashes included.
const std::string DETAIL_PATH = "/aweme/v1/web/aweme/detail/";
const std::string MIX_PATH = "/aweme/v1/web/mix/aweme/";
const std::string SERIES_PATH = "/x/series/series";
const std::string ARCHIVES_PATH = "/x/series/archives";

// Joins id and episode into one token such as "102#2", so a single ElementsAre checks the
// selection, the order and the numbering of a listing together.
std::vector<std::string> ids(const std::vector<CollectionVideo>& videos) {
    std::vector<std::string> result;
    for (const auto& video : videos) result.push_back(video.video_id + "#" + std::to_string(video.episode));
    return result;
}

// Douyin pages keyed by cursor; a missing cursor is a 404.
HttpHandler douyin_pages(std::map<std::string, std::string> pages) {
    // The map is moved into the closure because the handler outlives this call. The detail answer
    // echoes the requested aweme_id, so a test may start from whichever video it likes and still
    // land in mix M1.
    return [pages = std::move(pages)](const HttpRequest& request) {
        if (request.path == DETAIL_PATH) {
            return HttpResponse::json(R"({"status_code": 0, "aweme_detail": {"aweme_id": ")" +
                                      query_value(request, "aweme_id") +
                                      R"(", "mix_info": {"mix_id": "M1", "mix_name": "合集一",
                                         "statis": {"updated_to_episode": 6}}}})");
        }
        // The cursor is looked up as text, so a page is served when the client sends exactly the
        // key used in the map, "0" for the first page.
        const auto it = pages.find(query_value(request, "cursor"));
        if (request.path != MIX_PATH || it == pages.end()) return HttpResponse::text(404, "no such page");
        return HttpResponse::json(it->second);
    };
}

TEST(DouyinListing, ReadsEveryPageInEpisodeOrderAndKeepsCookies) {
    // The three pages mix the shapes a listing has to cope with. Episode numbers come from
    // mix_info, from an item_id_to_episode object, or from the same map packed into a JSON string;
    // has_more is a number or a boolean; the cursor is a number or a string. Entries without a
    // video object, with a blank id, with an id already seen, or that are not objects are dropped.
    // That leaves 101, 103, 105, 102, 104 and 107 in delivery order, so 107 is the sixth kept
    // video and gets episode 6.
    LoopbackApi api([inner = douyin_pages({
                         {"0", R"({"status_code": 0, "has_more": 1, "cursor": 20,
                                   "item_id_to_episode": {"103": 3},
                                   "aweme_list": [
                                     {"aweme_id": "101", "video": {}, "desc": " 第一集 ",
                                      "mix_info": {"statis": {"current_episode": 1}}},
                                     {"aweme_id": "199", "desc": "没有 video 的条目"},
                                     {"aweme_id": "103", "video": {}, "desc": "", "item_title": "标题三"},
                                     {"aweme_id": "101", "video": {}, "desc": "重复"},
                                     "not an object"]})"},
                         {"20", R"({"status_code": 0, "has_more": true, "cursor": "40",
                                    "item_id_to_episode": "{\"102\": 2, \"105\": 5, \"104\": 5}",
                                    "aweme_list": [
                                      {"aweme_id": "105", "video": {}, "desc": "五"},
                                      {"aweme_id": "103", "video": {}, "desc": "重复的三"},
                                      {"aweme_id": 102, "video": {}},
                                      {"aweme_id": "104", "video": {}, "desc": "四"},
                                      {"aweme_id": "  ", "video": {}}]})"},
                         {"40", R"({"status_code": 0, "has_more": 0, "cursor": 60,
                                    "aweme_list": [{"aweme_id": "106", "video": "no"},
                                                   {"aweme_id": "107", "video": {}}]})"},
                     })](const HttpRequest& request) {
        HttpResponse response = inner(request);
        // The cookie is attached to the first listing page alone, so the recorded requests show
        // from which point the client sends it back.
        if (request.path == MIX_PATH && query_value(request, "cursor") == "0") {
            response.headers.emplace_back("Set-Cookie", "ttwid=fresh-1; Path=/");
        }
        return response;
    });

    DouyinCollectionClient client(std::nullopt, std::nullopt);
    std::vector<CollectionVideo> videos;
    CollectionInfo info;
    {
        // The inner block closes the client before the results are checked; info and videos are
        // declared outside it because they have to outlive the scope.
        ClientScope scope(client);
        info = parse_collection_info(client.video_detail("101"), "101");
        videos = list_collection_videos(client, info);
    }
    // The 6 is updated_to_episode from the detail answer, not a count of the videos listed
    // afterwards; it merely coincides with the six that are kept.
    EXPECT_EQ(info, (CollectionInfo{"M1", "合集一", "", "101", 6}));
    // 104 and 105 share episode 5 and are ordered by id; 107 has no episode of its own and takes its
    // position.
    EXPECT_THAT(ids(videos), ElementsAre("101#1", "102#2", "103#3", "104#5", "105#5", "107#6"));
    // Titles fall back in steps: the trimmed desc first, then item_title when desc is empty (103),
    // and finally "视频-" plus the id when there is neither (102).
    EXPECT_EQ(videos[0].title, "第一集");
    EXPECT_EQ(videos[1].title, "视频-102");
    EXPECT_EQ(videos[2].title, "标题三");
    EXPECT_EQ(videos[0].url, douyin_video_url("101"));
    EXPECT_THAT(videos[0].url, ::testing::EndsWith("/video/101"));

    const auto requests = api.requests();
    // Has to be a fatal assertion, since the lines below index four elements and would read past
    // the end of a shorter vector.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, DETAIL_PATH + "?aweme_id=101");
    EXPECT_EQ(requests[1].target, MIX_PATH + "?mix_id=M1&cursor=0&count=20");
    EXPECT_EQ(requests[2].target, MIX_PATH + "?mix_id=M1&cursor=20&count=20");
    EXPECT_EQ(requests[3].target, MIX_PATH + "?mix_id=M1&cursor=40&count=20");
    EXPECT_THAT(requests[0].header("user-agent"), ::testing::StartsWith("Mozilla/5.0"));
    EXPECT_EQ(requests[0].header("referer"), "");
    // The cookie arrives with the answer to request 1, so that request still goes out without one,
    // while requests 2 and 3 carry it without its Path attribute.
    EXPECT_EQ(requests[1].header("cookie"), "");
    EXPECT_EQ(requests[2].header("cookie"), "ttwid=fresh-1");
    EXPECT_EQ(requests[3].header("cookie"), "ttwid=fresh-1");
}

TEST(DouyinListing, StopsOnBrokenPaging) {
    const std::string item = R"({"aweme_id": "1", "video": {}})";
    // `requests` is the number of listing pages fetched before the error, which shows that a bad
    // cursor is caught before another request is spent on it.
    struct Case {
        std::map<std::string, std::string> pages;
        std::string message;
        std::size_t requests;
    };
    // A cursor that returns to an earlier value (0, 20, 0) and one that stays put (20, 20) give
    // different messages, both after two requests. A cursor that is absent or not numeric while
    // has_more is set is an error even if the page held a usable video, so a partial list is not
    // passed off as complete. In the last case paging ends normally, but one entry has no video
    // and the other has an empty id, so nothing is left to download.
    const std::vector<Case> cases = {
        {{{"0", R"({"has_more": 1, "cursor": 20, "aweme_list": [)" + item + "]}"},
          {"20", R"({"has_more": 1, "cursor": 0, "aweme_list": []})"}},
         "抖音合集分页游标重复：0，已停止以避免死循环。",
         2},
        {{{"0", R"({"has_more": 1, "cursor": 20, "aweme_list": []})"},
          {"20", R"({"has_more": 1, "cursor": "20", "aweme_list": []})"}},
         "抖音合集分页游标没有前进：20。",
         2},
        {{{"0", R"({"has_more": 1, "cursor": "next", "aweme_list": [)" + item + "]}"}},
         "抖音合集分页缺少下一个 cursor。",
         1},
        {{{"0", R"({"has_more": 1, "aweme_list": []})"}}, "抖音合集分页缺少下一个 cursor。", 1},
        {{{"0", R"({"has_more": 0, "aweme_list": {}})"}}, "抖音合集分页缺少 aweme_list。", 1},
        {{{"0", R"({"has_more": 0, "aweme_list": [{"aweme_id": "1"}, {"aweme_id": "", "video": {}}]})"}},
         "合集没有返回任何可下载的视频。",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LoopbackApi api(douyin_pages(c.pages));
        // The third argument is the number of attempts per request; with 1, the recorded request
        // count equals the number of pages asked for.
        DouyinCollectionClient client(std::nullopt, std::nullopt, 1);
        ClientScope scope(client);
        EXPECT_EQ(error_text([&] {
                      list_collection_videos(client, CollectionInfo{"M1", "t", "", "1", 0});
                  }),
                  c.message);
        EXPECT_EQ(api.requests_to(MIX_PATH).size(), c.requests);
    }
}

TEST(DouyinListing, CancellationIsTestedAroundEveryPage) {
    LoopbackApi api(douyin_pages({{"0", R"({"has_more": 1, "cursor": 20, "aweme_list": []})"},
                                  {"20", R"({"has_more": 0, "aweme_list": []})"}}));
    DouyinCollectionClient client(std::nullopt, std::nullopt);
    ClientScope scope(client);
    // The predicate turns true on its second call, and exactly one request has gone out by then. A
    // check therefore falls between receiving the first page and asking for cursor 20.
    int checks = 0;
    EXPECT_THROW(
        list_collection_videos(client, CollectionInfo{"M1", "t", "", "1", 0}, [&] { return ++checks == 2; }),
        clipwell::DownloadCancelled);
    EXPECT_EQ(api.requests().size(), 1u);
}

TEST(Requests, CancellationStopsARequestInFlightWithoutRetrying) {
    LoopbackApi api([](const HttpRequest&) {
        HttpResponse response = HttpResponse::json(R"({"status_code": 0, "aweme_list": []})");
        // The body is 36 bytes long, so one byte every 200 ms stretches it over about seven
        // seconds. The cancellation at 300 ms is thus certain to hit a transfer that is still
        // running.
        response.chunk_size = 1;
        response.chunk_delay = std::chrono::milliseconds(200);
        return response;
    });
    const auto cancel_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    RecordedPauses pauses;
    ClientHooks hooks = pauses.hooks();
    // Added to the hooks that already record pauses, so the same client shows both that it was
    // cancelled and that it did not wait for a retry.
    hooks.cancel_check = [&] { return std::chrono::steady_clock::now() >= cancel_at; };
    DouyinCollectionClient client(std::nullopt, std::nullopt, 3, {}, hooks);
    ClientScope scope(client);
    EXPECT_THROW(client.collection_page("M1", 0), clipwell::DownloadCancelled);
    // Measured from the moment cancellation became due, not from the start of the request: the
    // client has to notice within 250 ms instead of reading the slow body to its end. Three
    // attempts were allowed, yet the next check expects a single request, because cancellation is
    // not treated as a retryable failure.
    EXPECT_LT(std::chrono::steady_clock::now() - cancel_at, std::chrono::milliseconds(250));
    EXPECT_EQ(api.requests().size(), 1u);
    EXPECT_TRUE(pauses.seconds.empty());
}

TEST(Requests, RetryWithGrowingPausesThenReport) {
    // Every answer is a platform error: each attempt fails, the pauses grow to 3 s and stay there.
    LoopbackApi api(
        [](const HttpRequest&) { return HttpResponse::json(R"({"status_code": 8, "message": "x"})"); });
    RecordedPauses pauses;
    DouyinCollectionClient client(std::nullopt, std::nullopt, 5, {}, pauses.hooks());
    ClientScope scope(client);
    try {
        client.collection_page("M1", 0);
        // Without this, a call that returned normally would skip the checks in the catch block
        // unnoticed.
        FAIL() << "no error";
    } catch (const ClipwellError& error) {
        // The outer message adds which interface was being read, while the cause keeps the
        // platform's own error, so callers can show either one.
        EXPECT_STREQ(error.what(), "读取抖音合集接口失败：抖音合集接口返回错误 8：x");
        EXPECT_EQ(clipwell::error_message(error.cause()), "抖音合集接口返回错误 8：x");
    }
    // Five attempts have four gaps between them; there is no pause after the last failure, since
    // nothing follows it.
    EXPECT_THAT(pauses.seconds, ElementsAre(1, 2, 3, 3));
    EXPECT_EQ(api.requests().size(), 5u);

    // With a single attempt there is no gap at all, so the error is reported with no pause
    // recorded.
    RecordedPauses single;
    DouyinCollectionClient once(std::nullopt, std::nullopt, 1, {}, single.hooks());
    ClientScope once_scope(once);
    EXPECT_EQ(error_text([&] { once.video_detail("1"); }), "读取抖音合集接口失败：抖音合集接口返回错误 8：x");
    EXPECT_TRUE(single.seconds.empty());
}

TEST(Requests, TransportFailuresAndWrongAnswersCostOneAttemptEach) {
    int count = 0;
    LoopbackApi api([&](const HttpRequest& request) {
        // Counts requests on both paths, not just the series path. The failing series_page call
        // further down pushes it past the scripted cases, which is why it is set again before the
        // last part.
        ++count;
        if (request.path == SERIES_PATH) {
            switch (count) {
                case 1: {  // the connection closes halfway through the body
                    HttpResponse response =
                        HttpResponse::json(R"({"code": 0, "data": {"meta": {"name": "x"}}})");
                    response.truncate_after = 10;
                    return response;
                }
                case 2:
                    // The answer is valid JSON and even contains code 0, but its top level is a
                    // list instead of an object, so it has to count as a failed attempt.
                    return HttpResponse::json(R"([{"code": 0}])");
                case 3:
                    return HttpResponse::text(503, "busy");
                default:
                    return HttpResponse::json(R"({"code": 0, "data": {"meta": {"name": "系列"}}})");
            }
        }
        return HttpResponse::json(R"({"code": -404})");
    });
    RecordedPauses pauses;
    BilibiliCollectionClient client(std::nullopt, std::nullopt, 4, {}, pauses.hooks());
    ClientScope scope(client);
    EXPECT_EQ(client.series_info("9")["data"]["meta"]["name"], "系列");
    // Three failures and then a success give three pauses. This has to be checked before the calls
    // below, because they add their own retries to the same recorder.
    EXPECT_THAT(pauses.seconds, ElementsAre(1, 2, 3));

    // The answer has a code but no message, which is where the "未知错误" fallback comes from.
    EXPECT_EQ(error_text([&] { client.series_page("7", "9", 1); }),
              "读取 Bilibili 合集接口失败：Bilibili 合集接口返回错误 -404：未知错误");

    BilibiliCollectionClient list_client(std::nullopt, std::nullopt, 2, {}, pauses.hooks());
    ClientScope list_scope(list_client);
    count = 1;  // the next answer is a JSON list, then a 503: both attempts fail
    // The first attempt gets the list and the second the 503; the reported text is that of the
    // last attempt.
    EXPECT_EQ(error_text([&] { list_client.series_info("9"); }),
              "读取 Bilibili 合集接口失败：HTTP Error 503");
}

// An answer with status_code 0 and an empty aweme_detail is a successful request without content.
// It is reported straight away, although three attempts were allowed.
TEST(Requests, VideoDetailWithoutDetailsIsNotRetried) {
    LoopbackApi api(
        [](const HttpRequest&) { return HttpResponse::json(R"({"status_code": 0, "aweme_detail": {}})"); });
    RecordedPauses pauses;
    DouyinCollectionClient client(std::nullopt, std::nullopt, 3, {}, pauses.hooks());
    ClientScope scope(client);
    EXPECT_EQ(error_text([&] { client.video_detail("a b/1"); }),
              "抖音没有返回视频详情；请更新 Chrome Cookie 后重试。");
    ASSERT_EQ(api.requests().size(), 1u);
    // The id is form-encoded before it goes into the query: the space becomes "+" and the slash
    // "%2F", so neither can alter the structure of the request.
    EXPECT_EQ(api.requests()[0].query, "aweme_id=a+b%2F1");
    EXPECT_TRUE(pauses.seconds.empty());
}

// A description nested 400,000 deep (800 kB) used to be accepted and overflowed the stack when written out.
TEST(Requests, AnswersNestedBeyondTheLimitAreRefused) {
    // The brackets are balanced and sit in a field of an otherwise well-formed answer, so the
    // depth is the one reason to refuse it.
    const std::string deep = std::string(400000, '[') + std::string(400000, ']');
    LoopbackApi api([&](const HttpRequest& request) {
        if (request.path == DETAIL_PATH) {
            return HttpResponse::json(R"({"status_code": 0, "aweme_detail": {"aweme_id": "1", "mix_info":
                                         {"mix_id": "M1", "mix_name": "合集", "desc": )" +
                                      deep + "}}}");
        }
        return HttpResponse::json(R"({"code": 0, "data": {"archives": )" + deep + "}}");
    });
    DouyinCollectionClient douyin(std::nullopt, std::nullopt, 1);
    ClientScope douyin_scope(douyin);
    // The expected text carries the request layer's prefix: the answer is refused while it is
    // being read, before parse_collection_info gets to see it.
    EXPECT_EQ(error_text([&] { parse_collection_info(douyin.video_detail("1"), "1"); }),
              "读取抖音合集接口失败：JSON 数据嵌套超过 256 层，不可接受。");
    BilibiliCollectionClient bilibili(std::nullopt, std::nullopt, 1);
    ClientScope bilibili_scope(bilibili);
    EXPECT_EQ(error_text([&] {
                  list_bilibili_series_videos(bilibili, {"7", "9", ""});
              }),
              "读取 Bilibili 合集接口失败：JSON 数据嵌套超过 256 层，不可接受。");
}

TEST(Clients, RequestsGoThroughTheProxy) {
    // The proxy answers for a host that does not exist, which only works when the request goes through it.
    HttpServer proxy([](const HttpRequest&) { return HttpResponse::json(R"({"code": 0, "data": {}})"); });
    clipwell::testing::ScopedEnv env;
    // The scheme has to be http. For an https address a client asks the proxy for a tunnel, and
    // the proxy would not see the request target checked below. The .invalid domain is reserved
    // and does not resolve.
    env.set("CLIPWELL_BILIBILI_API_HOST", "http://collection.invalid");
    BilibiliCollectionClient client(proxy.url("/"), std::nullopt, 1);
    ClientScope scope(client);
    client.series_info("9");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A client talking to a proxy sends the full URL as the target, whereas a direct request
    // carries just the path and query.
    EXPECT_EQ(proxy.requests()[0].target, "http://collection.invalid/x/series/series?series_id=9");
}

// No server is started, because the calls are expected to be turned down before any connection is
// made. Misuse is reported as std::logic_error, which keeps it apart from the ClipwellError of
// failed requests.
TEST(Clients, MustBeOpenedForNetworkUse) {
    DouyinCollectionClient douyin(std::nullopt, std::nullopt);
    BilibiliCollectionClient bilibili(std::nullopt, std::nullopt);
    const auto logic_error_text = [](auto&& function) {
        try {
            function();
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
        // Returned when the function does not throw, so a missing check shows up as a readable
        // text mismatch.
        return std::string("(no logic error)");
    };
    EXPECT_EQ(logic_error_text([&] { douyin.video_detail("1"); }),
              "DouyinCollectionClient is not open: open it (or hold a ClientScope) before a request");
    EXPECT_EQ(logic_error_text([&] { bilibili.series_info("1"); }),
              "BilibiliCollectionClient is not open: open it (or hold a ClientScope) before a request");
    EXPECT_EQ(logic_error_text([&] { douyin.export_cookies("/tmp/never-written.txt"); }),
              "DouyinCollectionClient is not open: open it (or hold a ClientScope) before a request");
    { ClientScope scope(douyin); }
    // Opening and closing once does not leave the client usable: requests are refused with the
    // same message as before the first opening.
    EXPECT_FALSE(douyin.is_open());
    EXPECT_EQ(logic_error_text([&] { douyin.collection_page("M", 0); }),
              "DouyinCollectionClient is not open: open it (or hold a ClientScope) before a request");
    // A closed client cannot be opened a second time; a new one has to be constructed. The braces
    // matter here, since `ClientScope<DouyinCollectionClient>(douyin);` as a statement would
    // declare a new variable named douyin.
    EXPECT_THROW(ClientScope<DouyinCollectionClient>{douyin}, std::logic_error);
}

TEST(Clients, ScopeClosesOnFailure) {
    LoopbackApi api(
        [](const HttpRequest&) { return HttpResponse::json(R"({"status_code": 0, "aweme_detail": {}})"); });
    DouyinCollectionClient client(std::nullopt, std::nullopt);
    try {
        // The scope lives inside the try block, so its destructor has already run during unwinding
        // when is_open is checked after the catch.
        ClientScope scope(client);
        client.video_detail("1");
    } catch (const ClipwellError& error) {
        EXPECT_STREQ(error.what(), "抖音没有返回视频详情；请更新 Chrome Cookie 后重试。");
    }
    EXPECT_FALSE(client.is_open());
}

// Bilibili archives: `count` videos BV1.. delivered newest first, 30 per page, with a claimed total.
HttpHandler bilibili_series(int count, int total, int short_page_size = 30) {
    // Captures by value because the handler is called after the function's parameters are gone.
    return [=](const HttpRequest& request) {
        if (request.path == SERIES_PATH) {
            return HttpResponse::json(R"({"code": 0, "data": {"meta": {"name": "系列", "total": )" +
                                      std::to_string(total) + "}}}");
        }
        const int page = std::stoi(query_value(request, "pn"));
        Json archives = Json::array();
        // Page n starts at index (n - 1) * 30 whatever short_page_size is. With count 45, page 2
        // covers indexes 30 to 44 and delivers BV15 down to BV1. short_page_size cuts the end off
        // a page without shifting the next one, so with 29 the video at index 29 is not delivered
        // at all.
        for (int i = (page - 1) * 30;
             i < std::min(count, page * 30) && (i - (page - 1) * 30) < short_page_size; ++i) {
            archives.push_back({{"bvid", "BV" + std::to_string(count - i)},
                                {"title", "课程·第" + std::to_string(count - i) + "讲"}});
        }
        Json answer = {{"code", 0}, {"data", {{"archives", archives}, {"page", {{"total", total}}}}}};
        return HttpResponse::json(answer.dump());
    };
}

TEST(BilibiliListing, PagingStopsAtTheReportedTotalOrAShortPage) {
    struct Case {
        int count;
        int total;
        int short_page;
        std::size_t requests;
        std::size_t videos;
    };
    // 45 and 60 end when the reported total is reached, and 60 does so without asking for an empty
    // third page. A total of 0 ends after one page. A page of 29 is short and ends the listing
    // despite a total of 100. With 61, two full pages are one video too few, so a third is fetched
    // and its 30 videos are all kept: the total limits pages, not videos. With 1000, the empty
    // second page ends the listing without an error.
    for (const Case& c : std::vector<Case>{{45, 45, 30, 2, 45},
                                           {60, 60, 30, 2, 60},
                                           {90, 0, 30, 1, 30},
                                           {90, 100, 29, 1, 29},
                                           {90, 61, 30, 3, 90},
                                           {30, 1000, 30, 2, 30}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " of " << c.total << ", short page " << c.short_page);
        LoopbackApi api(bilibili_series(c.count, c.total, c.short_page));
        BilibiliCollectionClient client(std::nullopt, std::nullopt);
        ClientScope scope(client);
        const auto videos = list_bilibili_series_videos(client, {"7", "9", ""});
        EXPECT_EQ(api.requests_to(ARCHIVES_PATH).size(), c.requests) << c.count << "/" << c.total;
        EXPECT_EQ(videos.size(), c.videos) << c.count << "/" << c.total;
    }
}

// A server that always answers with the same 30 videos and a total of 10^12 used to be paged forever.
TEST(BilibiliListing, RepeatedPagesAndInflatedTotalsEndTheListing) {
    LoopbackApi repeating([](const HttpRequest&) {
        Json archives = Json::array();
        // The ids do not depend on the page number, so page 2 repeats page 1 in full. Unlike an
        // empty page, a page made up of known videos is an error.
        for (int i = 0; i < 30; ++i) archives.push_back({{"bvid", "BV" + std::to_string(i)}});
        return HttpResponse::json(
            Json({{"code", 0}, {"data", {{"archives", archives}, {"page", {{"total", 1000000000000LL}}}}}})
                .dump());
    });
    BilibiliCollectionClient client(std::nullopt, std::nullopt, 1);
    ClientScope scope(client);
    EXPECT_EQ(error_text([&] {
                  list_bilibili_series_videos(client, {"7", "9", ""});
              }),
              "Bilibili 合集第 2 页没有新视频，已停止以避免死循环。");
    EXPECT_EQ(repeating.requests_to(ARCHIVES_PATH).size(), 2u);

    // New videos on every page, but a total that grows with them: no more pages than the first total allows.
    LoopbackApi growing([](const HttpRequest& request) {
        const int page = std::stoi(query_value(request, "pn"));
        Json archives = Json::array();
        // page * 100 + i keeps the ids of different pages apart (100 to 129, 200 to 229 and so
        // on), so the check for pages without new videos cannot be what ends this listing.
        for (int i = 0; i < 30; ++i) archives.push_back({{"bvid", "BV" + std::to_string(page * 100 + i)}});
        return HttpResponse::json(
            Json({{"code", 0}, {"data", {{"archives", archives}, {"page", {{"total", 40 + page * 30}}}}}})
                .dump());
    });
    BilibiliCollectionClient growing_client(std::nullopt, std::nullopt, 1);
    ClientScope growing_scope(growing_client);
    // The first page reports 40 + 30 = 70 videos, which needs three pages of 30. By page 3 the
    // server claims 130, but the limit stays at three pages, or 90 videos.
    EXPECT_EQ(list_bilibili_series_videos(growing_client, {"7", "9", ""}).size(), 90u);
    EXPECT_EQ(growing.requests_to(ARCHIVES_PATH).size(), 3u);
}

TEST(BilibiliListing, ReadsASeriesInDeliveredOrder) {
    LoopbackApi api([](const HttpRequest& request) {
        if (request.path == SERIES_PATH) {
            return HttpResponse::json(
                R"({"code": 0, "data": {"meta": {"name": "系列名", "description": "说明"}}})");
        }
        if (query_value(request, "pn") == "1") {
            Json archives = Json::array();
            for (int i = 0; i < 30; ++i)
                archives.push_back(
                    {{"bvid", "BVa" + std::to_string(i)}, {"title", "课程：" + std::to_string(i)}});
            // Entries are replaced in place, so the page still holds 30 raw entries although just
            // 27 survive: index 1 is no object, index 2 has a blank id and index 3 repeats BVa0.
            // The listing goes on to page 2 regardless, so whether a page is full has to be judged
            // by what was delivered, not by what was kept. The total is a string here and a number
            // on the next page, and both are accepted.
            archives[1] = "not an object";
            archives[2] = {{"bvid", " "}};
            archives[3] = {{"bvid", "BVa0"}, {"title", "重复"}};
            archives[4] = {{"bvid", " BVx "}, {"title", ""}};
            return HttpResponse::json(
                Json({{"code", 0}, {"data", {{"archives", archives}, {"page", {{"total", "35"}}}}}}).dump());
        }
        return HttpResponse::json(R"({"code": 0, "data": {"archives": [{"bvid": "BVa5", "title": "重复"},
                                     {"bvid": "BVz", "title": "课程：最后"}], "page": {"total": 35}}})");
    });
    BilibiliCollectionClient client(std::nullopt, std::nullopt);
    ClientScope scope(client);
    // The list address supplies both parts of the reference: 7 is sent as mid and 9 as series_id
    // in the requests checked below.
    const BilibiliSeriesReference reference =
        *parse_bilibili_series_reference("https://www.bilibili.com/list/7?sid=9");
    const Json detail = client.series_info(reference.series_id);
    const auto videos = list_bilibili_series_videos(client, reference);
    // Takes the videos as well as the detail answer, because the first video, the episode count
    // and possibly the title are derived from them.
    const CollectionInfo info = parse_bilibili_collection_info(detail, reference, videos);

    // 27 videos from page 1 plus BVz from page 2, where BVa5 is a repeat. Episodes are numbered
    // without gaps over the kept videos, so BVx, delivered at index 4, is episode 2, and BVz is 28
    // although the server reports a total of 35.
    ASSERT_EQ(videos.size(), 28u);
    EXPECT_EQ(videos[0], (CollectionVideo{"BVa0", "课程：0", 1, bilibili_video_url("BVa0")}));
    EXPECT_EQ(videos[1], (CollectionVideo{"BVx", "视频-BVx", 2, bilibili_video_url("BVx")}));
    EXPECT_EQ(videos[2].video_id, "BVa5");
    EXPECT_EQ(videos.back(),
              (CollectionVideo{"BVz", "课程：最后", 28, "https://www.bilibili.com/video/BVz"}));
    // "视频-BVx" does not share the prefix, so the series' own name is the title.
    EXPECT_EQ(info, (CollectionInfo{"bilibili-series-9", "系列名", "说明", "BVa0", 28}));

    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, SERIES_PATH + "?series_id=9");
    EXPECT_EQ(requests[1].target, ARCHIVES_PATH + "?mid=7&series_id=9&only_normal=true&sort=desc&pn=1&ps=30");
    EXPECT_EQ(requests[2].target, ARCHIVES_PATH + "?mid=7&series_id=9&only_normal=true&sort=desc&pn=2&ps=30");
    // The Bilibili client sends a referer with the series request as well as the page requests,
    // unlike the Douyin client, whose detail request is expected to have none.
    for (const auto& request : requests) EXPECT_EQ(request.header("referer"), "https://www.bilibili.com/");
}

TEST(BilibiliListing, MalformedPagesEndTheListing) {
    struct Case {
        std::string answer;
        std::string message;
    };
    // All of these answers have code 0, so they pass the request layer and fail in the listing,
    // which is why the messages lack the "读取 Bilibili 合集接口失败" prefix. A data value of the wrong
    // type is treated like a missing one. An empty first page ends the listing even though it
    // claims 45 videos, and since nothing was collected the result is an error instead of an empty
    // list.
    for (const Case& c : std::vector<Case>{
             {R"({"code": 0})", "Bilibili 合集分页缺少 data。"},
             {R"({"code": 0, "data": []})", "Bilibili 合集分页缺少 data。"},
             {R"({"code": 0, "data": {"archives": null}})", "Bilibili 合集分页缺少 archives。"},
             {R"({"code": 0, "data": {"archives": [], "page": {"total": 45}}})",
              "Bilibili 合集没有返回任何可下载的视频。"},
             {R"({"code": 0, "data": {"archives": [{"title": "无 id"}], "page": {"total": 1}}})",
              "Bilibili 合集没有返回任何可下载的视频。"},
         }) {
        SCOPED_TRACE(c.answer);
        LoopbackApi api([&](const HttpRequest&) { return HttpResponse::json(c.answer); });
        BilibiliCollectionClient client(std::nullopt, std::nullopt, 1);
        ClientScope scope(client);
        EXPECT_EQ(error_text([&] { list_bilibili_series_videos(client, {"7", "9", ""}); }), c.message);
        EXPECT_EQ(api.requests().size(), 1u);
    }
}

}  // namespace
}  // namespace clipwell::collection
