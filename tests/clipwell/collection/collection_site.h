#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clipwell/collection/values.h"
#include "clipwell/foundation/json_io.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "program_run.h"
#include "test_support.h"

// A Douyin-like site on loopback for whole collection runs: the detail and collection APIs, and every
// episode's page with an HTML5 video of a small generated MP4 that the real yt-dlp finds and downloads.
namespace clipwell::collection::testing_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using clipwell::testing::HttpRequest;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;

inline const std::string COLLECTION_TITLE = "测试合集";
inline const std::string COLLECTION_ID = "7300000000000000001";

inline std::string episode_id(int episode) {
    return std::to_string(7000000000000000000LL + episode);
}

// One generated MP4 shared by every test of the process.
inline const std::string& clip_bytes() {
    static const std::string bytes = [] {
        clipwell::testing::TempDir directory;
        const fs::path clip = clipwell::testing::make_test_mp4(directory / "clip.mp4", 2.0);
        return clipwell::testing::read_file(clip);
    }();
    return bytes;
}

class CollectionSite {
  public:
    // `clip` is what every episode's media answers with; the shared generated MP4 when absent.
    explicit CollectionSite(int episodes, std::optional<std::string> clip = std::nullopt)
        : episodes_(episodes),
          clip_(std::move(clip)),
          server_([this](const HttpRequest& r) { return handle(r); }) {
        std::string origin = server_.url("/");
        origin.pop_back();
        env_.set("CLIPWELL_DOUYIN_WEB_HOST", origin).set("CLIPWELL_DOUYIN_DOMAIN", "127.0.0.1");
    }

    // The address a user pastes: episode 1's page.
    std::string seed_url() const { return server_.url("/video/" + episode_id(1)); }

    // Episodes whose media is served slowly (about half a kilobyte every 0.2 s) or not at all (404).
    void set_slow(int episode, bool slow) { toggle(slow_, episode, slow); }
    void set_failing(int episode, bool failing) { toggle(failing_, episode, failing); }
    // The next `times` requests for an episode's page fail (404); later ones succeed.
    void fail_page(int episode, int times) {
        std::lock_guard lock(mutex_);
        page_failures_[episode] = times;
    }
    // Every episode's media goes out `chunk_size` bytes at a time with `delay` in between.
    void set_media_rate(std::size_t chunk_size, std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        media_chunk_ = chunk_size;
        media_delay_ = delay;
    }
    // The listing page answers slowly (a few bytes every 0.2 s), so a run can be stopped in the middle of it.
    void set_slow_listing(bool slow) { slow_listing_ = slow; }
    // Whether a request for the listing page arrived.
    bool listing_requested() const {
        for (const auto& request : server_.requests()) {
            if (request.path == "/aweme/v1/web/mix/aweme/") return true;
        }
        return false;
    }

    // GET requests that carried media bytes of one episode.
    int media_requests(int episode) const { return requests_to("/media/" + episode_id(episode) + ".mp4"); }
    // GET requests for one episode's page (the extractor reads it before any download).
    int page_requests(int episode) const { return requests_to("/video/" + episode_id(episode)); }
    HttpServer& server() { return server_; }

  private:
    int requests_to(const std::string& path) const {
        int count = 0;
        for (const auto& request : server_.requests())
            count += request.path == path && request.method == "GET";
        return count;
    }
    bool page_fails(int episode) {
        std::lock_guard lock(mutex_);
        if (failing_.count(episode) != 0) return true;
        const auto left = page_failures_.find(episode);
        if (left == page_failures_.end() || left->second == 0) return false;
        --left->second;
        return true;
    }
    void toggle(std::set<int>& set, int episode, bool on) {
        std::lock_guard lock(mutex_);
        if (on)
            set.insert(episode);
        else
            set.erase(episode);
    }
    bool in(const std::set<int>& set, int episode) const {
        std::lock_guard lock(mutex_);
        return set.count(episode) != 0;
    }

    HttpResponse handle(const HttpRequest& request) {
        if (request.path == "/aweme/v1/web/aweme/detail/") {
            Json detail = {{"status_code", 0},
                           {"aweme_detail",
                            {{"aweme_id", episode_id(1)},
                             {"mix_info",
                              {{"mix_id", COLLECTION_ID},
                               {"mix_name", COLLECTION_TITLE},
                               {"desc", "本地合集"},
                               {"statis", {{"updated_to_episode", episodes_}}}}}}}};
            return HttpResponse::json(detail.dump());
        }
        if (request.path == "/aweme/v1/web/mix/aweme/") {
            Json items = Json::array();
            for (int episode = 1; episode <= episodes_; ++episode) {
                items.push_back({{"aweme_id", episode_id(episode)},
                                 {"desc", "第" + std::to_string(episode) + "集"},
                                 {"video", Json::object()},
                                 {"mix_info", {{"statis", {{"current_episode", episode}}}}}});
            }
            Json page = {{"status_code", 0}, {"has_more", 0}, {"cursor", episodes_}, {"aweme_list", items}};
            HttpResponse response = HttpResponse::json(page.dump());
            if (slow_listing_) {
                response.chunk_size = 16;
                response.chunk_delay = std::chrono::milliseconds(200);
            }
            return response;
        }
        for (int episode = 1; episode <= episodes_; ++episode) {
            const std::string id = episode_id(episode);
            if (request.path == "/video/" + id) {
                if (page_fails(episode)) return HttpResponse::text(404, "gone");
                return HttpResponse::text(200,
                                          "<html><head><title>第" + std::to_string(episode) +
                                              "集</title></head><body><video src=\"/media/" + id +
                                              ".mp4\" controls></video></body></html>",
                                          "text/html; charset=utf-8");
            }
            if (request.path == "/media/" + id + ".mp4") {
                HttpResponse response =
                    clipwell::testing::ranged_response(request, clip_ ? *clip_ : clip_bytes(), "video/mp4");
                if (in(slow_, episode)) {
                    response.chunk_size = 512;
                    response.chunk_delay = std::chrono::milliseconds(200);
                } else {
                    std::lock_guard lock(mutex_);
                    response.chunk_size = media_chunk_;
                    response.chunk_delay = media_delay_;
                }
                return response;
            }
        }
        return HttpResponse::text(404, "no such page");
    }

    int episodes_;
    std::optional<std::string> clip_;
    mutable std::mutex mutex_;
    std::set<int> slow_, failing_;
    std::map<int, int> page_failures_;
    std::size_t media_chunk_ = 0;
    std::chrono::milliseconds media_delay_{0};
    std::atomic<bool> slow_listing_{false};
    clipwell::testing::ScopedEnv env_;
    HttpServer server_;
};

inline Json read_manifest_file(const fs::path& path) {
    return clipwell::Json::parse(clipwell::testing::read_file(path));
}

inline const Json& entry_of(const Json& manifest, int episode) {
    for (const Json& entry : manifest["videos"]) {
        if (entry["episode"] == episode) return entry;
    }
    throw std::runtime_error("no entry for episode " + std::to_string(episode));
}

using clipwell::testing::eventually;

// Directories of collection runs left in `temp_root`.
inline std::vector<fs::path> run_temp_dirs(const fs::path& temp_root) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temp_root, error)) {
        if (entry.path().filename().string().starts_with("clipwell-collection-"))
            found.push_back(entry.path());
    }
    return found;
}

#ifdef DOWNLOAD_COLLECTION_EXECUTABLE
// The collection command line as a console job (see ProgramRun).
class CommandLineRun : public clipwell::testing::ProgramRun {
  public:
    CommandLineRun(const std::vector<std::string>& arguments, const fs::path& output_dir)
        : ProgramRun(DOWNLOAD_COLLECTION_EXECUTABLE, arguments, output_dir) {}
};

#endif  // DOWNLOAD_COLLECTION_EXECUTABLE

}  // namespace clipwell::collection::testing_support
