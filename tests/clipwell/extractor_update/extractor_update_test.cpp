/*
 * Drives an extractor update end to end against a release host on loopback: the fixture installs
 * an old fake extractor, publishes a newer signed one, and the tests ask update_extractor to
 * fetch, check and install it. Failures come from publishing an altered release or intercepting
 * chosen requests, and are judged by the error text and by the version the installed copy still
 * reports. The environment is shared state: it must name the temporary data directory and the host
 * before the install directory or release host is looked up. Tests outside the fixture cover the
 * hint about an aged extractor and the pinned release key.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "clipwell/acquisition/extractor_age.h"
#include "clipwell/acquisition/extractor_choice.h"
#include "clipwell/acquisition/source.h"
#include "clipwell/extractor_update/pinned_key.h"
#include "clipwell/extractor_update/release_signature_internal.h"
#include "clipwell/platform/calendar.h"
#include "release_stand_in.h"

namespace clipwell {
namespace {

namespace fs = std::filesystem;
using clipwell::testing::HttpRequest;
using clipwell::testing::HttpResponse;
using clipwell::testing::ReleaseHostStandIn;
using clipwell::testing::ScopedEnv;
using clipwell::testing::TempDir;
using ::testing::HasSubstr;

constexpr const char* OLD_VERSION = "2020.01.01";
constexpr const char* NEW_VERSION = "2031.05.06";

// A user whose own copy is an old release, and the release host with a newer one signed by the pinned key.
class ExtractorUpdate : public ::testing::Test {
  protected:
    // The order matters: own_extractor_directory() is asked after XDG_DATA_HOME names the
    // temporary directory, so the copy lands there. CLIPWELL_YTDLP is unset because it would win
    // over the own copy.
    void SetUp() override {
        env_.unset("CLIPWELL_YTDLP").set("XDG_DATA_HOME", (work_ / "data").string());
        host_.point_at(env_);
        own_ = *own_extractor_directory() / "yt-dlp";
        fs::create_directories(own_.parent_path());
        // The fake is built as "yt-dlp-2020.01.01" and needs the plain name here to be found as
        // the own copy. copy_file carries the permissions over, so it stays executable.
        fs::copy_file(clipwell::testing::make_fake_extractor(work_.path(), OLD_VERSION), own_);
        new_extractor_ = read_text_file(clipwell::testing::make_fake_extractor(work_.path(), NEW_VERSION));
        host_.publish(release(new_extractor_));
    }

    // Passing another signer yields a release whose signature is correct in itself but made by a
    // key other than the pinned one.
    clipwell::testing::Release release(
        const std::string& extractor,
        const clipwell::testing::TestSigningKey& signer = clipwell::testing::pinned_test_key()) {
        return clipwell::testing::signed_release(NEW_VERSION, extractor, signer);
    }

    // Leaves progress unset; a test that wants reports assigns it on the returned request.
    ExtractorUpdateRequest request(CancellationCheck cancel = {}) const {
        return {configured_release_host(), pinned_release_key(), own_.parent_path(), std::move(cancel)};
    }

    // Declaration order matters: host_ is constructed from work_.path(), so work_ has to come
    // first, and destruction in reverse order ends the host before its directory object.
    TempDir work_;
    ScopedEnv env_;
    ReleaseHostStandIn host_{work_.path()};
    fs::path own_;
    std::string new_extractor_;
};

TEST_F(ExtractorUpdate, InstallsTheCheckedReleaseAndRestoresThePreviousCopyOnce) {
    // Establishes that the own copy is the one in use and asks for its version once before the
    // update, so the later question shows whether an earlier answer is wrongly reused.
    ASSERT_EQ(choose_extractor()->source, ExtractorSource::own_copy);
    ASSERT_EQ(current_extractor_version(), OLD_VERSION);
    std::vector<TransferProgress> progress;
    ExtractorUpdateRequest asked = request();
    asked.progress = [&](const TransferProgress& each) { progress.push_back(each); };

    const ExtractorUpdateResult result = update_extractor(asked);
    EXPECT_EQ(result.version, NEW_VERSION);
    EXPECT_FALSE(result.already_current);
    EXPECT_EQ(extractor_version(own_), NEW_VERSION);
    EXPECT_EQ(current_extractor_version(), NEW_VERSION);  // the file changed: asked again
    ASSERT_FALSE(progress.empty());
    // The size is that of the extractor itself, so the last report must belong to that file and
    // not to the checksum file or its signature.
    EXPECT_EQ(progress.back().received, new_extractor_.size());
    EXPECT_EQ(progress.back().total, new_extractor_.size());
    // The fake is a tiny script archive, so both sizes round to 0.0 MB.
    EXPECT_THAT(transfer_progress_text(progress.back()), ::testing::StartsWith("0.0 MB / 0.0 MB"));
    // Nothing of the download is left beside the copies.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(own_.parent_path()))
        names.push_back(path_to_utf8(entry.path().filename()));
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("yt-dlp", "yt-dlp-previous", "update.lock"));

    // A second run finds the version already installed. It must also leave yt-dlp-previous alone:
    // the restore below still expects the old version from it.
    EXPECT_TRUE(update_extractor(request()).already_current);

    // Restoring uses up the previous copy, so afterwards there is none and a second restore
    // reports an error.
    EXPECT_EQ(restore_previous_extractor(own_.parent_path()), OLD_VERSION);
    EXPECT_EQ(extractor_version(own_), OLD_VERSION);
    EXPECT_FALSE(has_previous_extractor(own_.parent_path()));
    EXPECT_EQ(clipwell::testing::error_text([&] { restore_previous_extractor(own_.parent_path()); }),
              "没有可恢复的上一版本。");
}

// Each failed check leaves the working copy as it was and says what failed.
TEST_F(ExtractorUpdate, EveryFailedCheckLeavesTheWorkingCopyAndSaysWhy) {
    const auto other_key = clipwell::testing::make_signing_key("someone else <x@invalid>");
    // Prints the right version but exits with code 3, so the exit code alone has to make the check
    // fail.
    const std::string broken =
        read_text_file(clipwell::testing::make_fake_extractor(work_.path(), NEW_VERSION, 3));
    // This is published as 2031.05.06 with a matching hash and signature, so the mismatch shows
    // only when the file is run and asked for its version.
    const std::string other_version =
        read_text_file(clipwell::testing::make_fake_extractor(work_.path(), "2031.05.07"));
    // Builds the path the host redirects downloads to, for example /assets/2031.05.06/yt-dlp.
    // Intercepting that exact path leaves the checksum file and signature to the host.
    const auto asset = [](const std::string& name) {
        return std::string("/assets/") + NEW_VERSION + "/" + name;
    };
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string reason;
    };
    // The arrange functions capture the locals above by reference and run later in the loop, so
    // those locals must live as long as this list. Each reason is a part of the message, not the
    // whole of it.
    const std::vector<Case> cases = {
        {"wrong hash",
         [&] {
             auto made = release(new_extractor_);
             made.files["SHA2-256SUMS"] = sha256_hex("other") + "  yt-dlp\n";
             // The altered checksum file is signed again, after the change, so its signature holds
             // and the hash comparison is what fails.
             made.files["SHA2-256SUMS.sig"] = clipwell::testing::sign_detached(
                 clipwell::testing::pinned_test_key(), made.files["SHA2-256SUMS"]);
             host_.publish(made);
         },
         "下载的 yt-dlp 与 SHA2-256SUMS 中的 SHA-256 不符"},
        {"bad signature",
         [&] {
             auto made = release(new_extractor_);
             // The right key signs different text. The key is therefore recognised and the
             // verification itself fails, unlike the next case, where the signature fits but the
             // key is another.
             made.files["SHA2-256SUMS.sig"] =
                 clipwell::testing::sign_detached(clipwell::testing::pinned_test_key(), "other text");
             host_.publish(made);
         },
         "SHA2-256SUMS 的签名校验失败"},
        {"signed by another key", [&] { host_.publish(release(new_extractor_, other_key)); },
         "SHA2-256SUMS 的签名不是下载组件项目的发布密钥所签"},
        {"not a signature",
         [&] {
             auto made = release(new_extractor_);
             made.files["SHA2-256SUMS.sig"] = "not a signature";
             host_.publish(made);
         },
         "SHA2-256SUMS.sig 不是有效的 OpenPGP 签名"},
        {"truncated download",
         [&] {
             host_.intercept([&](const HttpRequest& request) -> std::optional<HttpResponse> {
                 if (request.path != asset("yt-dlp")) return std::nullopt;
                 HttpResponse response = HttpResponse::text(200, new_extractor_, "application/octet-stream");
                 response.truncate_after = new_extractor_.size() / 2;
                 return response;
             });
         },
         "下载 yt-dlp 时出错：下载中断，文件不完整"},
        {"redirect to another host",
         [&] {
             host_.intercept([&](const HttpRequest& request) -> std::optional<HttpResponse> {
                 // "/download/" occurs in the host's first download address but not in
                 // /releases/latest or /assets/ paths, so the version lookup still works and the
                 // first redirect of a download is replaced.
                 if (request.path.find("/download/") == std::string::npos) return std::nullopt;
                 // The same server under an address that is missing from
                 // CLIPWELL_EXTRACTOR_DOWNLOAD_HOSTS, which point_at sets to localhost.
                 return ReleaseHostStandIn::redirect(host_.origin("127.0.0.2") + asset("yt-dlp"));
             });
         },
         "下载地址被重定向到不受信任的主机 127.0.0.2"},
        {"redirect to plain HTTP",
         [&] {
             host_.intercept([&](const HttpRequest& request) -> std::optional<HttpResponse> {
                 if (request.path.find("/download/") == std::string::npos) return std::nullopt;
                 // localhost is on the list of download hosts, so the scheme is what remains to be
                 // refused.
                 return ReleaseHostStandIn::redirect("http://localhost:1" + asset("yt-dlp"));
             });
         },
         "只允许通过 HTTPS 下载"},
        {"a file that does not run", [&] { host_.publish(release(broken)); }, "新下载的组件无法运行"},
        {"a file that answers another version", [&] { host_.publish(release(other_version)); },
         "新下载的组件报告的版本 2031.05.07 与发布版本 " + std::string(NEW_VERSION) + " 不符"},
        {"missing file",
         [&] {
             host_.intercept([&](const HttpRequest& request) -> std::optional<HttpResponse> {
                 if (request.path != asset("yt-dlp")) return std::nullopt;
                 return HttpResponse::text(404, "Not Found");
             });
         },
         "下载 yt-dlp 时出错：服务器上没有这个文件（HTTP 404）"},
        {"no release",
         [&] { host_.intercept([](const HttpRequest&) { return HttpResponse::text(404, "Not Found"); }); },
         "无法读取最新版本：服务器上没有这个文件（HTTP 404）"},
        {"over the size cap",
         [&] {
             host_.intercept([&](const HttpRequest& request) -> std::optional<HttpResponse> {
                 if (request.path != asset("SHA2-256SUMS")) return std::nullopt;
                 // One byte over the cap, the smallest size that must be refused.
                 return HttpResponse::text(200, std::string(CHECKSUMS_MAX_BYTES + 1, 'x'));
             });
         },
         "文件超过大小上限"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // An intercept stays in force until replaced, so the previous case's handler is cleared
        // first; answer() skips an empty function. The good release is then published again, and
        // arrange() runs last so that its changes win.
        host_.intercept({});
        host_.publish(release(new_extractor_));
        // The cases change the files of one version, which a real release never does: no download of one
        // case may be resumed by the next.
        for (const auto& entry : fs::directory_iterator(own_.parent_path())) {
            if (entry.path() != own_) fs::remove_all(entry.path());
        }
        each.arrange();
        const std::string message = clipwell::testing::error_text([&] { update_extractor(request()); });
        EXPECT_THAT(message, ::testing::StartsWith("更新下载组件失败："));
        EXPECT_THAT(message, HasSubstr(each.reason));
        EXPECT_THAT(message, ::testing::EndsWith("原来的下载组件未被改动。"));
        EXPECT_EQ(extractor_version(own_), OLD_VERSION);
        // A successful install leaves a previous copy behind, as the first test shows. Its absence
        // means that even a file refused late, after being run, was never swapped in.
        EXPECT_FALSE(has_previous_extractor(own_.parent_path()));
    }
}

TEST_F(ExtractorUpdate, ACutDownloadIsResumedByRange) {
    // Read and changed by the host's handler while update_extractor runs. The first request for
    // the extractor takes true and is cut; later ones get false and go to the host, which serves
    // ranges. The path is compared first, so other requests do not use up the flag.
    std::atomic<bool> cut{true};
    host_.intercept([&](const HttpRequest& request) -> std::optional<HttpResponse> {
        if (request.path != std::string("/assets/") + NEW_VERSION + "/yt-dlp" || !cut.exchange(false))
            return std::nullopt;
        HttpResponse response = HttpResponse::text(200, new_extractor_, "application/octet-stream");
        response.truncate_after = new_extractor_.size() / 2;
        return response;
    });
    EXPECT_THAT(clipwell::testing::error_text([&] { update_extractor(request()); }), HasSubstr("下载中断"));
    EXPECT_EQ(update_extractor(request()).version, NEW_VERSION);
    // The second attempt must ask for the missing part alone: with a file of 1000 bytes cut at
    // 500, the header reads "bytes=500-".
    EXPECT_EQ(host_.requests().back().header("range"),
              "bytes=" + std::to_string(new_extractor_.size() / 2) + "-");
    EXPECT_EQ(extractor_version(own_), NEW_VERSION);
}

TEST_F(ExtractorUpdate, CancellingMidDownloadStopsAtOnceAndKeepsTheCopy) {
    host_.intercept([&](const HttpRequest& request) -> std::optional<HttpResponse> {
        if (request.path != std::string("/assets/") + NEW_VERSION + "/yt-dlp") return std::nullopt;
        HttpResponse response = HttpResponse::text(200, new_extractor_, "application/octet-stream");
        response.chunk_size = 10;  // the whole file would take half a minute
        response.chunk_delay = std::chrono::milliseconds(200);
        return response;
    });
    std::atomic<bool> cancel{false};
    ExtractorUpdateRequest asked = request([&] { return cancel.load(); });
    std::chrono::steady_clock::time_point cancelled_at;
    asked.progress = [&](const TransferProgress& progress) {
        // Waits until some bytes have arrived, so the cancel falls inside a transfer, and records
        // the time once, at the first such report.
        if (progress.received > 0 && !cancel) {
            cancelled_at = std::chrono::steady_clock::now();
            cancel = true;
        }
    };
    EXPECT_THROW(update_extractor(asked), DownloadCancelled);
    // Five seconds leaves room for a slow machine but is far below the time the full transfer
    // needs, so finishing the download first would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(5));
    EXPECT_EQ(extractor_version(own_), OLD_VERSION);
}

TEST_F(ExtractorUpdate, TheOwnCopyIsChosenOnlyWhenItWorksAndTheSettingWins) {
    EXPECT_EQ(choose_extractor()->executable, own_);
    write_text_file(own_, "not a program");  // present but not working: the system's one
    const auto fallback = choose_extractor();
    // The machine running the test may or may not have an extractor installed, so an empty choice
    // is accepted too. What is ruled out is choosing the broken own copy.
    if (fallback) {
        EXPECT_EQ(fallback->source, ExtractorSource::system);
    }
    // A setting that names a missing file yields no extractor at all; there is no fallback to the
    // own copy or the system's.
    env_.set("CLIPWELL_YTDLP", "/nonexistent/yt-dlp");
    EXPECT_FALSE(choose_extractor().has_value());
}

// The hint to update comes with the failures an old extractor typically gives, and only when it is old.
TEST(OldExtractorHint, AnOldExtractorsFailureSaysToUpdateItAndARecentOnesDoesNot) {
    TempDir work;
    ScopedEnv env;
    const std::time_t now = std::time(nullptr);
    // The two ages must lie on either side of OLD_EXTRACTOR_DAYS. If that limit left the range 10
    // to 89, both rounds would expect the same result and one branch would go untested.
    for (const int days : {90, 10}) {
        SCOPED_TRACE(days);
        char version[16];
        // Turns the age into a version: the date that many days of 86400 seconds ago, written like
        // 2031.05.06. That takes ten characters and a terminator, which fit the buffer.
        const std::tm date = platform::local_time(now - static_cast<std::time_t>(days) * 86400);
        std::strftime(version, sizeof version, "%Y.%m.%d", &date);
        env.set("CLIPWELL_YTDLP", clipwell::testing::make_fake_extractor(work.path(), version).string());
        // The address contains "fail", which makes the fake extractor print "ERROR: Unsupported
        // URL" and exit with 1 without opening a connection.
        const std::string message = clipwell::testing::error_text(
            [] { extract_video_metadata("https://127.0.0.1:9/fail", SourceAccess{}); });
        const std::string hint = "下载组件版本 " + std::string(version) + " 已有 " + std::to_string(days) +
                                 " 天未更新，可在设置中点击“更新下载组件”后重试。";
        EXPECT_THAT(message, ::testing::StartsWith("读取视频信息失败：不支持这个地址。"));
        EXPECT_EQ(message.find(hint) != std::string::npos, days > OLD_EXTRACTOR_DAYS) << message;
        EXPECT_EQ(mentions_extractor_update(message), days > OLD_EXTRACTOR_DAYS);
    }
    // A fourth part after the date does not change the age, and a version that is no date has no
    // age.
    EXPECT_EQ(extractor_age_days("2023.03.04", now), extractor_age_days("2023.03.04.232020", now));
    EXPECT_FALSE(extractor_age_days("nightly", now).has_value());
}

// The key the programs pin is the extractor project's, and it is the one whose fingerprint the program names.
TEST(ReleaseKey, TheProgramsKeyFileIsTheExtractorProjectsKey) {
    const std::string armored = read_text_file(
        fs::path(CLIPWELL_SOURCE_DIR) / "clipwell/extractor_update/release_key/yt-dlp-release-signing.asc");
    // The expected value is written in spaced groups and normalized before comparing, so the
    // spacing does not matter.
    EXPECT_EQ(key_fingerprint(armored),
              normalized_fingerprint("AC0C BBE6 848D 6A87 3464 AF4E 57CF 6593 3B5A 7581"));
    // The tests pin a key of their own, never the real one.
    EXPECT_NE(pinned_release_key().fingerprint, key_fingerprint(armored));
    // And a checksum file the tests sign is refused by the real key.
    const std::string sums = "x  yt-dlp\n";
    // The signature is correct for its own key, so the verdict must name the key as the problem
    // and not a damaged signature.
    EXPECT_EQ(verify_detached_signature(
                  {armored, key_fingerprint(armored)}, sums,
                  clipwell::testing::sign_detached(clipwell::testing::pinned_test_key(), sums)),
              SignatureVerdict::other_key);
}

}  // namespace
}  // namespace clipwell
