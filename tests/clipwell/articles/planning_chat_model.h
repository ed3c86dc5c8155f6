#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "clipwell/foundation/json_io.h"
#include "clipwell/foundation/text.h"
#include "http_server.h"

// A loopback chat model that plans an article for whatever transcript it is sent, as the command line's and
// the window's whole runs need it: the transcript of a synthetic speech model is not known beforehand.
namespace clipwell::testing {

using clipwell::testing::HttpRequest;
using clipwell::testing::HttpResponse;
using clipwell::testing::HttpServer;

// Occurrences of `needle` in `text`, overlapping ones included.
inline int occurrences(const std::string& text, const std::string& needle) {
    int found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

// Phrases of a transcript that occur exactly once, as a model picks anchors: the first half of a line, then
// the whole line, so that two images of a one-line transcript fall at different moments.
inline std::vector<std::string> unique_anchors(const std::string& transcript, std::size_t wanted) {
    std::vector<std::string> anchors;
    std::size_t start = 0;
    while (start < transcript.size() && anchors.size() < wanted) {
        const std::size_t end = std::min(transcript.find('\n', start), transcript.size());
        const std::u32string line = to_u32(strip(transcript.substr(start, end - start)));
        start = end + 1;
        for (const std::size_t length : {(line.size() + 1) / 2, line.size()}) {
            const std::string anchor = strip(to_utf8(line.substr(0, length)));
            if (anchor.empty() || occurrences(transcript, anchor) != 1) continue;
            if (std::find(anchors.begin(), anchors.end(), anchor) != anchors.end()) continue;
            if (anchors.size() < wanted) anchors.push_back(anchor);
        }
    }
    return anchors;
}

// The chat model: answers every plan request with a plan for the transcript it was sent, or keeps a request
// waiting until released.
class PlanningChatModel {
  public:
    explicit PlanningChatModel(std::string title)
        : title_(std::move(title)), server_([this](const HttpRequest& r) { return handle(r); }) {}
    ~PlanningChatModel() { release(); }

    std::string origin() const {
        std::string origin = server_.url("/");
        origin.pop_back();
        return origin;
    }
    int requests() const { return static_cast<int>(server_.requests().size()); }
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        released_.notify_all();
    }
    void release() { hold(false); }
    // Pictures spread over the whole transcript, as a model places them, rather than at its first phrases: a
    // draft with more pictures then puts its earlier ones at other moments too.
    void spread_images(bool spread) {
        std::lock_guard lock(mutex_);
        spread_ = spread;
    }

  private:
    HttpResponse handle(const HttpRequest& request) {
        {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
        }
        const Json body = Json::parse(request.body);
        const std::string prompt = body["messages"].back()["content"];
        const std::string fence = "\"\"\"\n";
        const auto open = prompt.find(fence);
        const auto close = prompt.find("\n" + fence, open + fence.size());
        const std::string transcript = prompt.substr(open + fence.size(), close - open - fence.size());
        std::smatch count;
        const std::regex wanted("images 必须包含 ([0-9]+) 项");
        const std::size_t images = std::regex_search(prompt, count, wanted) ? std::stoul(count[1]) : 0;
        std::vector<std::string> anchors = unique_anchors(transcript, images);
        {
            std::lock_guard lock(mutex_);
            if (spread_ && images > 0) {
                const std::vector<std::string> all = unique_anchors(transcript, transcript.size());
                anchors.clear();
                for (std::size_t i = 0; i < images && i < all.size(); ++i)
                    anchors.push_back(all[i * all.size() / images]);
            }
        }
        Json plan_images = Json::array();
        int number = 0;
        for (const std::string& anchor : anchors) {
            plan_images.push_back({{"after", anchor}, {"description", "画面" + std::to_string(++number)}});
        }
        const Json plan = {{"title", title_},
                           {"description", "一段关于写作习惯的分享。"},
                           {"tags", {"写作", "习惯"}},
                           {"category", "随笔"},
                           {"images", plan_images}};
        const Json answer = {{"choices", {{{"message", {{"role", "assistant"}, {"content", plan.dump()}}}}}}};
        return HttpResponse::json(answer.dump());
    }

    std::string title_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool spread_ = false;
    HttpServer server_;
};

}  // namespace clipwell::testing
