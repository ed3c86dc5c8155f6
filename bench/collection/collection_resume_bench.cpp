// Resume check of a large, finished collection: how long a rerun takes to find that every episode is
// complete.
//
//   collection_resume_bench SCRATCH_DIR VIDEO_FILE AUDIO_FILE [EPISODES] [RUNS]
//
// Builds a collection of EPISODES (default 1000) completed episodes under SCRATCH_DIR, each with its own copy
// of the two media files, then times RUNS (default 3) reruns over it. Every rerun merges, saves, selects and
// checks each episode's media by its streams, exactly as a real rerun does after listing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clipwell/collection/manifest.h"
#include "clipwell/collection/manifest_internal.h"
#include "clipwell/collection/run.h"
#include "clipwell/collection/run_internal.h"

namespace fs = std::filesystem;
using namespace clipwell::collection;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SCRATCH_DIR VIDEO_FILE AUDIO_FILE [EPISODES] [RUNS]\n", argv[0]);
        return 2;
    }
    const fs::path scratch = argv[1];
    const fs::path video = argv[2];
    const fs::path audio = argv[3];
    const int episodes = argc > 4 ? std::atoi(argv[4]) : 1000;
    const int runs = argc > 5 ? std::atoi(argv[5]) : 3;

    const CollectionInfo collection{"7300000000000000001", "基准合集", "", "7000000000000000001", episodes};
    std::vector<CollectionVideo> videos;
    for (int episode = 1; episode <= episodes; ++episode) {
        const std::string id = std::to_string(7000000000000000000LL + episode);
        videos.push_back(
            {id, "第" + std::to_string(episode) + "集", episode, "http://127.0.0.1:9/video/" + id});
    }
    const fs::path output = scratch / "out";
    std::vector<std::string> log;
    const auto quiet = [&](const std::string& line) { log.push_back(line); };
    const auto export_cookies = [](const fs::path& file) {
        std::ofstream(file) << "# Netscape HTTP Cookie File\n";
    };

    // The finished state a first run would have left.
    _download_resolved_collection(collection, videos, "bench", {.output_dir = output, .list_only = true},
                                  export_cookies, {.log_callback = quiet});
    const fs::path collection_dir = resolve_collection_dir(output, collection);
    const fs::path manifest_path = collection_dir / COLLECTION_MANIFEST;
    Json manifest = _read_manifest(manifest_path);
    for (Json& entry : manifest["videos"]) {
        const std::string directory = entry["directory"];
        fs::create_directories(collection_dir / directory);
        fs::copy_file(video, collection_dir / directory / ("video" + video.extension().string()));
        fs::copy_file(audio, collection_dir / directory / ("audio" + audio.extension().string()));
        entry["status"] = STATUS_COMPLETED;
        entry["video_file"] = directory + "/video" + video.extension().string();
        entry["audio_file"] = directory + "/audio" + audio.extension().string();
    }
    save_manifest(manifest_path, manifest);

    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = _download_resolved_collection(collection, videos, "bench", {.output_dir = output},
                                                          export_cookies, {.log_callback = quiet});
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (result.skipped != episodes || result.completed != 0 || result.failed != 0) {
            std::fprintf(stderr, "rerun did not skip every episode: skipped %lld of %d\n", result.skipped,
                         episodes);
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    const double best = seconds.front();
    const double median = seconds[seconds.size() / 2];
    std::printf("rerun of %d completed episodes: best %.3f s, median %.3f s (%d runs)\n", episodes, best,
                median, runs);
    std::printf("per episode: best %.3f ms, median %.3f ms\n", best * 1000 / episodes,
                median * 1000 / episodes);
    std::printf("goal: under 10 s for 1000 episodes -> %s\n",
                median * 1000 / episodes < 10.0 ? "met" : "NOT met");
    return 0;
}
