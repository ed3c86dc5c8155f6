/*
 * Feeds extractor_failure_message with error texts and checks the message a user would see, which
 * starts with the prefix given by the caller. A recognised failure goes on with a Chinese
 * explanation and advice in place of the raw text. An unrecognised one keeps its own text, cut
 * before the passages meant for the extractor's developers. A hint passed as third argument is
 * added at the end for some failures and dropped for others.
 */
#include <gtest/gtest.h>

#include "clipwell/acquisition/extractor_errors.h"

namespace clipwell {
namespace {

// The extractor's messages as it prints them, each with the start of the Chinese explanation a user gets.
TEST(ExtractorFailureMessage, CommonFailuresGetAChineseReasonAndWhatToDo) {
    // Appended to the 404 case below, to show that this long tail does not keep a failure from
    // being recognised.
    const std::string report =
        "; please report this issue on  https://github.com/example/extractor/issues?q= , filling out the "
        "appropriate issue template. Confirm you are on the latest version using  extractor -U";
    struct Case {
        std::string text;
        std::string explanation;  // the start of what follows the prefix
    };
    // Many of these texts share the words "Unable to download webpage", so the reason has to come
    // from the details: the error number, the HTTP status or a typical phrase. Different details
    // may lead to one reason, as -2 and -3 both mean a failed name lookup. Where a text names two
    // causes, one must win: "may be deleted or geo-restricted" is explained as a restriction, not
    // as a deletion.
    const std::vector<Case> cases = {
        {"ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection refused> "
         "(caused by "
         "URLError(ConnectionRefusedError(111, 'Connection refused')))",
         "无法连接到网站（连接被拒绝）"},
        {"ERROR: [BiliBili] Unable to download webpage: <urlopen error [Errno -2] Name or service not known>",
         "无法解析网站的域名"},
        {"ERROR: [Douyin] 7: Unable to download JSON metadata: <urlopen error [Errno -3] Temporary failure "
         "in "
         "name resolution>",
         "无法解析网站的域名"},
        {"ERROR: [generic] Unable to download webpage: The read operation timed out", "连接网站超时"},
        {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
         "<HTTPError 404: Not Found>)" +
             report,
         "网站上没有这个页面（HTTP 404）"},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden", "网站拒绝访问（HTTP 403）"},
        {"ERROR: [BiliBili] BV1x: Unable to download webpage: HTTP Error 412: Precondition Failed",
         "网站拦截了这次请求（HTTP 412"},
        {"ERROR: [BiliBili] BV1x: Unable to download JSON metadata: HTTP Error 429: Too Many Requests",
         "访问过于频繁"},
        {"ERROR: [generic] Unable to download webpage: HTTP Error 502: Bad Gateway", "网站暂时出错"},
        {"ERROR: [generic] Unable to download webpage: <urlopen error [Errno 97] Address family not "
         "supported by "
         "protocol>",
         "当前网络无法访问这个地址"},
        {"ERROR: Unsupported URL: https://example.com/page", "不支持这个地址"},
        {"ERROR: [Douyin] 7372484719365098803: Fresh cookies (not necessarily logged in) are needed",
         "网站要求登录或新的 Cookie"},
        {"ERROR: [BiliBili] BV1x: This video is only available for registered users. Use "
         "--cookies-from-browser "
         "or --cookies for the authentication.",
         "网站要求登录或新的 Cookie"},
        {"ERROR: [BiliBili] BV1x: This video may be deleted or geo-restricted. You might want to try a VPN "
         "or a "
         "proxy server (with --proxy)",
         "视频有地区或会员限制"},
        {"ERROR: [BiliBili] BV1x: 该视频为「大会员」专享 premium", "视频有地区或会员限制"},
        {"ERROR: [Douyin] 7: Video unavailable", "视频已被删除或设为不可见"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        const std::string message = extractor_failure_message("读取视频信息失败：", each.text);
        // Only the start is compared, so the advice that follows can be reworded without touching
        // the table.
        EXPECT_TRUE(message.starts_with("读取视频信息失败：" + each.explanation)) << message;
        EXPECT_NE(message.find("请"), std::string::npos) << "says what to do: " << message;
        // Shows that the raw text was replaced, not merely put after the explanation.
        EXPECT_EQ(message.find("ERROR"), std::string::npos) << message;
    }
}

TEST(ExtractorFailureMessage, UnknownFailuresKeepTheirTextWithoutAdviceForTheExtractorsDevelopers) {
    // The first text is cut at "; please report", the second before ". See" and its link. The
    // third has neither and must come through whole, although its path contains a dot and ends in
    // a quotation mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ERROR: [Douyin] 7: Unable to extract render data; please report this issue on  "
         "https://github.com/example/issues?q= , filling out the appropriate issue template. Confirm you are "
         "on "
         "the latest version using  extractor -U",
         "下载视频失败：ERROR: [Douyin] 7: Unable to extract render data"},
        {"ERROR: Could not copy Chrome cookie database. See  https://github.com/x/issues/7271  for more info",
         "下载视频失败：ERROR: Could not copy Chrome cookie database"},
        {"FileNotFoundError: could not find chrome cookies database in \"/home/u/.config/google-chrome\"",
         "下载视频失败：FileNotFoundError: could not find chrome cookies database in "
         "\"/home/u/.config/google-chrome\""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // The whole message is compared, so a separator left over at the cut would fail the test.
        EXPECT_EQ(extractor_failure_message("下载视频失败：", text), expected);
    }
}

// The advice to update goes only with the failures an outdated extractor typically gives.
TEST(ExtractorFailureMessage, TheUpdateHintFollowsOnlyTheReasonsAnOldExtractorGives) {
    // The hint is passed in finished. The function only decides whether to add it, so the version
    // and the number of days here can be any.
    const std::string hint = "下载组件版本 2020.01.01 已有 99 天未更新，可在设置中点击“更新下载组件”后重试。";
    // The flag tells whether the hint is expected. "Unable to extract render data" shows that a
    // failure without an explanation of its own can get it too. A missing page, a timeout or a
    // removed video would not be cured by an update.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ERROR: Unsupported URL: https://example.com/page", true},
        {"ERROR: [Douyin] 7: Fresh cookies (not necessarily logged in) are needed", true},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden", true},
        {"ERROR: [BiliBili] BV1x: Unable to download webpage: HTTP Error 412: Precondition Failed", true},
        {"ERROR: [Douyin] 7: Unable to extract render data", true},
        {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found", false},
        {"ERROR: [generic] Unable to download webpage: The read operation timed out", false},
        {"ERROR: [Douyin] 7: Video unavailable", false},
    };
    for (const auto& [text, hinted] : cases) {
        SCOPED_TRACE(text);
        // The message without a hint serves as the reference, so this test does not depend on the
        // wording of the explanations.
        const std::string plain = extractor_failure_message("读取视频信息失败：", text);
        const std::string message = extractor_failure_message("读取视频信息失败：", text, hint);
        if (hinted) {
            // The hint must come last and unchanged, either directly after the message or on a
            // line of its own.
            EXPECT_TRUE(message == plain + hint || message == plain + "\n" + hint) << message;
        } else {
            // The hint was passed here as well, and must leave no trace, not even a line feed.
            EXPECT_EQ(message, plain);
        }
    }
}

}  // namespace
}  // namespace clipwell
