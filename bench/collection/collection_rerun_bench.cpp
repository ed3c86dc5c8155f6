// The rerun a user waits for: the collection command line started again over a collection whose episodes are
// all finished, against a loopback stand-in of the site that lists them. Timed beside the same rerun made
// in-process (listing excluded), the reference for what the executable adds.
//
//   collection_rerun_bench DOWNLOAD_COLLECTION_EXECUTABLE SCRATCH_DIR [EPISODES] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clipwell/collection/manifest.h"
#include "clipwell/collection/manifest_internal.h"
#include "clipwell/collection/run.h"
#include "clipwell/collection/run_internal.h"
#include "collection_site.h"
#include "media_fixtures.h"
#include "program_run.h"
#include "timed_run.h"

namespace fs = std::filesystem;
using namespace clipwell::collection;
using namespace clipwell::collection::testing_support;
using clipwell::bench::median;
using clipwell::bench::seconds_of;

namespace {}  // namespace

// Builds a finished collection under SCRATCH_DIR, then times RUNS rounds of two reruns over it,
// the executable first and the in-process call second, both on the same output directory and
// manifest. Exits with 2 on missing arguments and 1 when the listing fails or a rerun does not
// report every episode as skipped.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DOWNLOAD_COLLECTION_EXECUTABLE SCRATCH_DIR [EPISODES] [RUNS]\n",
                     argv[0]);
        return 2;
    }
    const std::string executable = argv[1];
    const fs::path scratch = argv[2];
    const int episodes = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
    const fs::path output = scratch / "out";
    // Creates SCRATCH_DIR as well, which the clip and its sound track are written to further down.
    fs::create_directories(output);

    CollectionSite site(episodes);
    // The in-process call below also gets a delay of 0, so both sides run with the same setting.
    const std::vector<std::string> arguments{site.seed_url(), "--output-dir", output.string(), "--delay",
                                             "0"};
    {
        // The listing makes the executable itself write the manifest that is read back below, so
        // its entries carry the directories the executable chose.
        std::vector<std::string> list = arguments;
        list.push_back("--list-only");
        clipwell::testing::ProgramRun run(executable, list, scratch);
        if (run.wait() != 0) {
            std::fprintf(stderr, "listing failed: %s\n", run.err().c_str());
            return 1;
        }
    }

    // The finished state a first run would have left: every episode's media present and recorded.
    const fs::path clip = clipwell::testing::make_test_mp4(scratch / "clip.mp4", 1.0);
    const fs::path sound = scratch / "sound.m4a";
    // The audio stream is copied out of the clip without encoding it again, and -vn leaves the
    // picture out.
    clipwell::testing::run_program(
        {"ffmpeg", "-loglevel", "error", "-y", "-i", clip.string(), "-vn", "-c:a", "copy", sound.string()});
    // The manifest is looked up under the title as it stands, so COLLECTION_TITLE has to be a name
    // the executable uses unchanged for the directory.
    const fs::path collection_dir = output / COLLECTION_TITLE;
    const fs::path manifest_path = collection_dir / COLLECTION_MANIFEST;
    Json manifest = _read_manifest(manifest_path);
    for (Json& entry : manifest["videos"]) {
        const std::string directory = entry["directory"];
        fs::create_directories(collection_dir / directory);
        // copy_file without options throws when its target exists, so SCRATCH_DIR must not hold
        // the media of an earlier benchmark run.
        fs::copy_file(clip, collection_dir / directory / "video.mp4");
        fs::copy_file(sound, collection_dir / directory / "audio.m4a");
        entry["status"] = STATUS_COMPLETED;
        // Media paths are recorded relative to the collection directory: an entry with directory
        // "a" gets "a/video.mp4".
        entry["video_file"] = directory + "/video.mp4";
        entry["audio_file"] = directory + "/audio.m4a";
    }
    // The loop changed the entries in memory only; without this save the reruns would not find
    // them completed.
    save_manifest(manifest_path, manifest);

    std::vector<double> executable_seconds, in_process_seconds;
    for (int run = 0; run < runs; ++run) {
        std::string out;
        // The timed block covers starting the process, waiting for it and destroying its
        // ProgramRun. The output is copied to the outer string because it is checked after that
        // object is gone.
        executable_seconds.push_back(seconds_of([&] {
            clipwell::testing::ProgramRun rerun(executable, arguments, scratch);
            if (rerun.wait(std::chrono::seconds(60)) != 0)
                std::fprintf(stderr, "rerun failed: %s\n", rerun.err().c_str());
            out = rerun.out();
        }));
        // A time counts only if the work was really skipped: with 1000 episodes the output must
        // contain "跳过 1000".
        const std::string expected = "跳过 " + std::to_string(episodes);
        if (out.find(expected) == std::string::npos) {
            std::fprintf(stderr, "the rerun did not skip every episode:\n%s\n", out.c_str());
            return 1;
        }

        // Stands in for the listing's result and is built outside the timed block, so the
        // in-process figure holds no listing cost.
        std::vector<CollectionVideo> videos;
        for (int episode = 1; episode <= episodes; ++episode) {
            videos.push_back(
                {episode_id(episode), "第" + std::to_string(episode) + "集", episode, site.seed_url()});
        }
        const CollectionInfo collection{COLLECTION_ID, COLLECTION_TITLE, "", episode_id(1), episodes};
        in_process_seconds.push_back(seconds_of([&] {
            _download_resolved_collection(collection, videos, site.seed_url(),
                                          {.output_dir = output, .delay = 0}, {},
                                          {.log_callback = [](const std::string&) {}});
        }));
    }
    const double executable_median = median(executable_seconds);
    const double in_process_median = median(in_process_seconds);
    std::printf("rerun of %d finished episodes, median of %d runs:\n", episodes, runs);
    std::printf("  executable (listing included): %.3f s\n", executable_median);
    std::printf("  in-process reference (no listing): %.3f s\n", in_process_median);
    std::printf("  ratio: %.2f\n", executable_median / in_process_median);
    // The limit stays at 1 s whatever EPISODES is, and a missed goal is only printed: the exit
    // status is still 0.
    std::printf("goal: the executable under 1 s -> %s\n", executable_median < 1.0 ? "met" : "NOT met");
    return 0;
}
