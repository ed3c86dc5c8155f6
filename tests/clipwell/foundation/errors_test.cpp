/*
 * Checks the error types of the program and the code that turns low-level failures into messages a
 * user can act on. The tests throw or build errors by hand, link them through an explicit cause or
 * through the error being handled at the time, and compare the exact user-facing text. The cookie
 * diagnoses work on such linked chains: they search the messages of the links, and need a browser
 * spec before they give an answer. One test builds a loop of causes and must take it apart again
 * before it ends, while the cookie store test works on a temporary home directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "clipwell/foundation/browser_cookies.h"
#include "clipwell/foundation/browser_cookies_internal.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/errors_internal.h"
#include "clipwell/foundation/system_errors.h"
#include "test_support.h"

namespace clipwell {
namespace {

// The tail shared by the unsupported-browser messages below. It lists the accepted names in order,
// so supporting another browser changes this text and the tests that append it.
const std::string kUnsupportedSuffix = "；可选：brave, chrome, edge, firefox";

// A missing check counts as "not cancelled", so callers without a cancel button can pass null.
TEST(Cancellation, AbsentOrFalseCheckNeverRaisesTrueCheckRaisesCancelled) {
    EXPECT_NO_THROW(_raise_if_cancelled(nullptr));
    EXPECT_NO_THROW(_raise_if_cancelled([] { return false; }));
    try {
        _raise_if_cancelled([] { return true; });
        FAIL() << "expected DownloadCancelled";
    } catch (const ClipwellError& error) {
        // The handler catches the base type and then tests for the derived one, which also proves
        // that a general ClipwellError handler receives cancellations.
        EXPECT_NE(dynamic_cast<const DownloadCancelled*>(&error), nullptr);
        EXPECT_STREQ(error.what(), "用户取消了下载。");
    }
}

// The two links are filled differently: the context comes from whatever exception is being handled
// when the error is constructed, while the cause has to be passed in.
TEST(ErrorChain, ContextIsCapturedWhileHandlingAndCauseIsExplicit) {
    try {
        try {
            throw std::runtime_error("low level");
        } catch (...) {
            // Constructing the error inside this handler is what records "low level" as its
            // context. No cause is passed, so cause() stays empty.
            throw ClipwellError("wrapped");
        }
    } catch (const ClipwellError& error) {
        EXPECT_EQ(error_message(error.context()), "low level");
        EXPECT_FALSE(error.cause());
    }
    // Both handlers have ended by now, so there is no current exception to record.
    const ClipwellError outside("no handler running");
    EXPECT_FALSE(outside.context());

    const auto cause = std::make_exception_ptr(std::runtime_error("root"));
    const ClipwellError with_cause("top", cause);
    // Comparing exception pointers checks that both refer to the same exception object, not merely
    // to equal messages.
    EXPECT_EQ(with_cause.cause(), cause);
}

// The spec is cut at its first colon, so the drive colon in the edge case stays in the profile.
// Without a colon the result has one element, with one it has two, and the space before "Default"
// is kept because it may belong to the path.
TEST(BrowserCookieSpec, ParsesBrowserAndUntrimmedProfile) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"chrome", {"chrome"}},
        {"firefox:work", {"firefox", "work"}},
        {"edge:C:\\Users\\me\\Profile 1", {"edge", "C:\\Users\\me\\Profile 1"}},
        {"chrome: Default", {"chrome", " Default"}},
    };
    for (const auto& [spec, expected] : cases) {
        SCOPED_TRACE(spec);
        EXPECT_EQ(parse_browser_cookie_spec(spec), expected);
    }
}

// Browser names are matched exactly: a capital letter or a leading space is enough to be refused,
// and the message quotes the name as typed, without the profile. A colon promises a profile, so an
// empty or blank one is an error, and the ideographic space U+3000 counts as blank.
TEST(BrowserCookieSpec, RejectionsCarryExactMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Chrome", "不支持的浏览器：Chrome" + kUnsupportedSuffix},
        {" chrome", "不支持的浏览器： chrome" + kUnsupportedSuffix},
        {"opera:work", "不支持的浏览器：opera" + kUnsupportedSuffix},
        {"", "不支持的浏览器：" + kUnsupportedSuffix},
        {"chrome:", "浏览器 Profile 路径不能为空。"},
        {"chrome:   ", "浏览器 Profile 路径不能为空。"},
        {"chrome:\t\u3000", "浏览器 Profile 路径不能为空。"},
    };
    for (const auto& [spec, message] : cases) {
        SCOPED_TRACE(spec);
        try {
            parse_browser_cookie_spec(spec);
            ADD_FAILURE() << "accepted";
        } catch (const ClipwellError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// The spec is validated by parsing, but the original text is returned rather than its parts. On
// failure the parser's error becomes the cause of a UsageError with the same wording.
TEST(BrowserCookieArgument, ReturnsTextOrUsageErrorKeepingCause) {
    EXPECT_EQ(_browser_cookie_argument("firefox:work"), "firefox:work");
    try {
        _browser_cookie_argument("opera");
        FAIL() << "expected UsageError";
    } catch (const UsageError& error) {
        EXPECT_EQ(error.what(), "不支持的浏览器：opera" + kUnsupportedSuffix);
        EXPECT_EQ(error_message(error.cause()), error.what());
    }
}

TEST(BrowserCookieLocked, FieldsAndMessage) {
    // The constructor takes a whole spec; the profile "work" is dropped from both the browser
    // field and the message.
    const BrowserCookieLocked edge("edge:work");
    EXPECT_EQ(edge.browser, "edge");
    EXPECT_EQ(edge.display_name, "Edge");
    EXPECT_STREQ(edge.what(),
                 "无法读取 Edge Cookie：浏览器正在占用 Cookie 数据库。请完全关闭 Edge（包括后台进程）后重试，"
                 "或将 Cookie 来源改为“不使用”。");
    // A browser without a known display name is shown by its raw name, so the message still reads
    // as a full sentence.
    const BrowserCookieLocked vivaldi("vivaldi");
    EXPECT_EQ(vivaldi.display_name, "vivaldi");
    EXPECT_STREQ(
        vivaldi.what(),
        "无法读取 vivaldi Cookie：浏览器正在占用 Cookie 数据库。请完全关闭 vivaldi（包括后台进程）后重试，"
        "或将 Cookie 来源改为“不使用”。");
}

// Builds linked errors from a list whose first message is the outermost. It walks backwards
// because each error needs its cause to exist already: for {"a", "b"} it makes b with no cause,
// then a with cause b, and returns a. An empty list gives a null pointer.
std::exception_ptr chain(const std::vector<std::string>& messages) {
    std::exception_ptr inner;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        inner = std::make_exception_ptr(ClipwellError(*it, inner));
    }
    return inner;
}

// Letter case does not matter, and the evidence may be spread over several links: in the third
// case "cookies", "database" and "copy" each stand in a different error. Copying and a database
// without any mention of cookies is not enough, as the sixth case shows.
TEST(BrowserCookieLockError, ClassifiesChains) {
    struct Case {
        std::vector<std::string> messages;
        bool locked;
    };
    const std::vector<Case> cases = {
        {{"下载失败", "[WinError 32] The process cannot access the file"}, true},
        {{"ERROR: Could Not Copy Chrome COOKIE Database"}, true},
        {{"cookies: failed", "database: x", "unable to copy file"}, true},
        {{"sqlite3.OperationalError: database is locked"}, true},
        {{"文件正由另一进程使用"}, true},
        {{"failed to copy", "database"}, false},
        {{"HTTP Error 404: Not Found"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.messages));
        const auto result = browser_cookie_lock_error(chain(c.messages), std::string("chrome"));
        EXPECT_EQ(result.has_value(), c.locked) << c.messages.front();
        if (result) {
            EXPECT_EQ(result->browser, "chrome");
        }
    }
}

// The extractor's own words when it cannot read a browser's cookies, and errors that only look related.
TEST(BrowserCookieReadError, NamesTheBrowserAndTheReasonInPlainWords) {
    struct Case {
        std::vector<std::string> messages;
        const char* spec;
        const char* reason;  // nullptr: not a failure to read the cookie store
    };
    // The last three cases must give no answer here. A locked database belongs to the lock
    // diagnosis, and the site's demand to log in mentions the cookie options without any failure
    // to read cookies.
    const std::vector<Case> cases = {
        {{"读取视频信息失败：FileNotFoundError: could not find chrome cookies database in "
          "\"/home/u/.config/google-chrome\"",
          "FileNotFoundError: could not find chrome cookies database in \"/home/u/.config/google-chrome\""},
         "chrome",
         "这台电脑的当前用户没有 Chrome 的 Cookie"},
        {{"could not find firefox cookies database in /home/u/.mozilla/firefox"},
         "firefox:work",
         "这台电脑的当前用户没有 Firefox 的 Cookie"},
        {{"ERROR: Failed to decrypt with DPAPI. See  https://github.com/x/y/issues/10927  for more info | "
          "cookies"},
         "edge",
         "无法解密 Edge 的 Cookie"},
        {{"sqlite3.DatabaseError: file is not a database (while reading cookies database)"},
         "brave",
         "Brave 的 Cookie 数据库无法读取"},
        {{"sqlite3.OperationalError: database is locked"}, "chrome", nullptr},
        {{"ERROR: [BiliBili] 1: This video is only available for registered users. Use "
          "--cookies-from-browser "
          "or --cookies for the authentication."},
         "chrome",
         nullptr},
        {{"HTTP Error 404: Not Found"}, "chrome", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messages.front());
        const auto result = browser_cookie_read_error(chain(c.messages), std::string(c.spec));
        // This has to stop the test on a mismatch: going on with a result but a null reason would
        // pass a null pointer to find() below.
        ASSERT_EQ(result.has_value(), c.reason != nullptr);
        if (!result) continue;
        const std::string text = result->what();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find("FileNotFoundError"), std::string::npos) << "no raw extractor text: " << text;
        EXPECT_NE(text.find("不使用 Cookie"), std::string::npos) << "says what to do: " << text;
    }
    // The message alone would match, but without a cookie source there is no browser to name.
    EXPECT_FALSE(browser_cookie_read_error(chain({"could not find chrome cookies database"}), std::nullopt));
}

TEST(BrowserCookieStore, FoundOnlyWhereAProfileHoldsCookies) {
    clipwell::testing::TempDir home;
    clipwell::testing::ScopedEnv env;
    // Pointing both variables into the temporary directory keeps the browsers installed on the
    // test machine out of the result.
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", (home / "config").string());
    // The stream is a temporary, so the file is written and closed before the lambda returns. A
    // single "x" is no cookie database, which shows that the lookup goes by the presence of the
    // file and not by its content.
    const auto put = [](const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    };
    std::filesystem::create_directories(home / "config/google-chrome/Default");  // a profile never used
    put(home / "config/microsoft-edge/Profile 1/Network/Cookies");
    // This profile lies under HOME and outside the config directory, so the lookup has to cover
    // the snap location too.
    put(home / "snap/firefox/common/.mozilla/firefox/ab12.default/cookies.sqlite");
    put(home / "config/BraveSoftware/Brave-Browser/a/b/c/Cookies");  // deeper than any profile
    EXPECT_FALSE(browser_cookie_store_exists("chrome"));
    EXPECT_TRUE(browser_cookie_store_exists("edge"));
    EXPECT_TRUE(browser_cookie_store_exists("firefox"));
    EXPECT_FALSE(browser_cookie_store_exists("brave"));
}

// An absent source and an empty one mean the same: cookies are not in use, so a locked database is
// not blamed on a browser.
TEST(BrowserCookieLockError, NoCookieSourceMeansNoDiagnosis) {
    const auto error = chain({"database is locked"});
    EXPECT_FALSE(browser_cookie_lock_error(error, std::nullopt));
    EXPECT_FALSE(browser_cookie_lock_error(error, std::string()));
}

TEST(BrowserCookieLockError, FollowsContextAndEndsOnLoops) {
    // The lock shows only in the context: the error being handled when the wrapper was raised.
    std::exception_ptr wrapped;
    try {
        try {
            throw OsError(std::make_error_code(std::errc::resource_unavailable_try_again), "open",
                          std::filesystem::path("Cookies"));
        } catch (...) {
            throw ClipwellError("database is busy");
        }
    } catch (...) {
        wrapped = std::current_exception();
    }
    EXPECT_TRUE(browser_cookie_lock_error(wrapped, std::string("firefox")));

    // a → b → a: the walk must stop at the repeat.
    const auto a = std::make_exception_ptr(ClipwellError("first"));
    // b already has a as its cause, so the loop closes once a is given b. That takes a second
    // step, because neither error can be built with a cause that does not exist yet.
    const auto b = std::make_exception_ptr(ClipwellError("second", a));
    try {
        std::rethrow_exception(a);
    } catch (ClipwellError& first) {
        // Catching by non-const reference matters: the change has to reach the object that a
        // points to, and a caught copy would leave a without a cause.
        first.set_cause(b);
    }
    int visited = 0;
    walk_error_chain(b, [&](const std::exception&) { ++visited; });
    // The walk starts at b, goes on to a, and ends when a leads back to b, hence two visits.
    EXPECT_EQ(visited, 2);
    EXPECT_FALSE(browser_cookie_lock_error(b, std::string("chrome")));
    // Break the cycle so the test leaves nothing behind.
    try {
        std::rethrow_exception(a);
    } catch (ClipwellError& first) {
        // While a and b hold each other, neither reference count can fall to zero. Clearing one
        // link frees both.
        first.set_cause(nullptr);
    }
}

TEST(SystemErrors, RenderingCarriesCodeAndPath) {
    const OsError error(std::make_error_code(std::errc::no_such_file_or_directory), "open",
                        std::filesystem::path("/tmp/缺失.txt"));
    const std::string text = error.what();
    // The number is taken from ENOENT and the system's own description after it is left unchecked,
    // since that wording differs between platforms.
    EXPECT_TRUE(text.starts_with("open: [Errno " + std::to_string(ENOENT) + "] ")) << text;
    EXPECT_NE(text.find("'/tmp/缺失.txt'"), std::string::npos) << text;

    const ChildProcessError child("yt-dlp", 1, "ERROR: Could not copy Chrome cookie database.");
    EXPECT_STREQ(child.what(), "yt-dlp exited with status 1: ERROR: Could not copy Chrome cookie database.");
    // The child's error output is part of what(), so the lock diagnosis recognises it behind the
    // "exited with status" prefix.
    EXPECT_TRUE(browser_cookie_lock_error(std::make_exception_ptr(child), std::string("chrome")));
}

}  // namespace
}  // namespace clipwell
