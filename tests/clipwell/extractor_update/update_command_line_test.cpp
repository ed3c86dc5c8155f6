#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/extractor_update/pinned_key.h"
#include "program_run.h"
#include "release_stand_in.h"

// The built programs: --update-extractor with the key they pin, and a run that uses an updated copy.
namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::HttpRequest;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;
using clipwell::testing::ProgramRun;
using clipwell::testing::ReleaseHostStandIn;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using ::testing::HasSubstr;

constexpr const char* OLD_VERSION = "2020.01.01";
constexpr const char* NEW_VERSION = "2031.05.06";

class UpdateCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.unset("CLIPWELL_YTDLP")
            .set("XDG_DATA_HOME", (work_ / "data").string())
            .set("FAKE_EXTRACTOR_LOG", (work_ / "extractor.log").string());
        host_.point_at(env_);
        own_ = *own_extractor_directory() / "yt-dlp";
        fs::create_directories(own_.parent_path());
        fs::copy_file(clipwell::testing::make_fake_extractor(work_.path(), OLD_VERSION), own_);
        host_.publish(clipwell::testing::signed_release(
            NEW_VERSION, read_text_file(clipwell::testing::make_fake_extractor(work_.path(), NEW_VERSION)),
            clipwell::testing::pinned_test_key()));
    }

    TempDir work_;
    ScopedEnv env_;
    ReleaseHostStandIn host_{work_.path()};
    fs::path own_;
};

// The programs pin the extractor project's real key: a release signed with the tests' key is refused, and the
// copy in use stays.
TEST_F(UpdateCommandLine, TheProgramsRefuseAReleaseSignedWithTheTestKey) {
    for (const char* program : {DOWNLOAD_COLLECTION_EXECUTABLE, ARTICLE_EXECUTABLE}) {
        SCOPED_TRACE(program);
        ProgramRun run(program, {"--update-extractor"}, work_.path());
        EXPECT_EQ(run.wait(), 1) << run.err();
        EXPECT_THAT(run.out(), HasSubstr("正在查询下载组件的最新版本"));
        // Debian's RNP also writes a diagnostic line of its own to standard error before ours.
        EXPECT_THAT(run.err(), ::testing::EndsWith(
                                   "错误：更新下载组件失败：SHA2-256SUMS 的签名不是下载组件项目的发布密钥所签"
                                   "（可能被篡改）。原来的下载组件未被改动。\n"));
        EXPECT_EQ(extractor_version(own_), OLD_VERSION);
    }
}

// After an update the collection command line runs the new copy: the cookie export of a Bilibili listing is
// the extractor's work.
TEST_F(UpdateCommandLine, TheCollectionCommandLineRunsTheUpdatedCopy) {
    ASSERT_EQ(update_extractor({configured_release_host(), pinned_release_key(), own_.parent_path()}).version,
              NEW_VERSION);
    HttpServer api([](const HttpRequest& request) {
        if (request.path == "/x/series/series") {
            return HttpResponse::json(R"({"code": 0, "data": {"meta": {"name": "系列", "total": 1}}})");
        }
        return HttpResponse::json(
            R"({"code": 0, "data": {"archives": [{"bvid": "BV1", "title": "第一讲"}], "page": {"total": 1}}})");
    });
    std::string origin = api.url("/");
    origin.pop_back();
    env_.set("CLIPWELL_BILIBILI_API_HOST", origin)
        .set("CLIPWELL_BILIBILI_WEB_HOST", origin)
        .set("CLIPWELL_BILIBILI_DOMAIN", "127.0.0.1");
    ProgramRun run(DOWNLOAD_COLLECTION_EXECUTABLE,
                   {origin + "/list/7?sid=9", "--list-only", "--cookies-from-browser", "firefox",
                    "--output-dir", (work_ / "out").string()},
                   work_.path());
    ASSERT_EQ(run.wait(), 0) << run.err();
    const std::string calls = read_text_file(work_ / "extractor.log");
    EXPECT_THAT(calls, HasSubstr(std::string(NEW_VERSION) + " --ignore-config"));
    EXPECT_THAT(calls, HasSubstr("--cookies-from-browser firefox --cookies"));
    EXPECT_THAT(calls, ::testing::Not(HasSubstr(std::string(OLD_VERSION) + " --ignore-config")));
}

}  // namespace
}  // namespace clipwell
