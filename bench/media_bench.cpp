// Side-by-side timing of our stream-copy mux and WAV extraction against the ffmpeg tool doing the same work
// on the same files. Every run is a separate process, so each peak RSS is that run's own.
//
//   media_bench mux VIDEO AUDIO TARGET          one mux (used by compare)
//   media_bench extract SOURCE TARGET           one extraction (used by compare)
//   media_bench compare VIDEO AUDIO COMBINED SCRATCH_DIR [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "clipwell/media/audio_extraction_internal.h"
#include "clipwell/media/muxing_internal.h"
#include "timed_run.h"

namespace {

namespace fs = std::filesystem;

constexpr double RATIO_GOAL = 1.05;
constexpr double RSS_GOAL_MB = 64.0;
// Against the ffmpeg tool followed by a sync of its output, which is what our mux does before its rename.
constexpr double SYNCED_RATIO_GOAL = 1.0;

using clipwell::bench::run;
using clipwell::bench::RunResult;

double best(std::vector<double> values) {
    return *std::min_element(values.begin(), values.end());
}
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Comparison {
    std::vector<double> ours, theirs, ours_rss, theirs_rss;
    std::vector<double> theirs_synced;  // their time plus that of syncing their output, when asked for
};

// Alternates the two commands so that a load spike on a shared machine hits both alike; one untimed round
// first puts the inputs in the page cache for both. `sync_after_theirs`, when given, is synced after each of
// their runs and timed with it, so that both sides end with the data on disk.
Comparison compare(const std::vector<std::string>& ours, const std::vector<std::string>& theirs, int runs,
                   const std::vector<fs::path>& outputs, const fs::path& sync_after_theirs = {}) {
    Comparison result;
    run(ours);
    run(theirs);
    for (int i = 0; i < runs; ++i) {
        for (const fs::path& output : outputs) fs::remove(output);
        const RunResult a = run(ours);
        const RunResult b = run(theirs);
        result.ours.push_back(a.seconds);
        result.theirs.push_back(b.seconds);
        if (!sync_after_theirs.empty()) {
            result.theirs_synced.push_back(b.seconds + run({"sync", sync_after_theirs.string()}).seconds);
        }
        result.ours_rss.push_back(a.peak_rss_mb);
        result.theirs_rss.push_back(b.peak_rss_mb);
    }
    return result;
}

void report(const char* name, const Comparison& c) {
    const double ratio = best(c.ours) / best(c.theirs);
    const double rss = *std::max_element(c.ours_rss.begin(), c.ours_rss.end());
    std::printf(
        "%-8s ours %.3f s (median %.3f)  ffmpeg %.3f s (median %.3f)  ratio %.3f (median %.3f)  "
        "ours peak RSS %.1f MB  ffmpeg peak RSS %.1f MB  [%s]\n",
        name, best(c.ours), median(c.ours), best(c.theirs), median(c.theirs), ratio,
        median(c.ours) / median(c.theirs), rss, *std::max_element(c.theirs_rss.begin(), c.theirs_rss.end()),
        ratio <= RATIO_GOAL && rss < RSS_GOAL_MB ? "goal met" : "goal missed");
    if (c.theirs_synced.empty()) return;
    const double synced_ratio = best(c.ours) / best(c.theirs_synced);
    std::printf(
        "%-8s ffmpeg + sync of its output %.3f s (median %.3f)  ratio %.3f (median %.3f)  [%s: <= %.2f]\n",
        name, best(c.theirs_synced), median(c.theirs_synced), synced_ratio,
        median(c.ours) / median(c.theirs_synced),
        synced_ratio <= SYNCED_RATIO_GOAL ? "goal met" : "goal missed", SYNCED_RATIO_GOAL);
}

int compare_command(const std::string& self, const fs::path& video, const fs::path& audio,
                    const fs::path& combined, const fs::path& scratch, int runs) {
    const std::vector<std::string> ffmpeg = {"ffmpeg",    "-hide_banner", "-nostdin",
                                             "-loglevel", "error",        "-y"};
    const auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = ffmpeg;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };

    const fs::path ours_mp4 = scratch / "ours.mp4", ffmpeg_mp4 = scratch / "ffmpeg.mp4";
    const Comparison mux = compare({self, "mux", video.string(), audio.string(), ours_mp4.string()},
                                   with({"-i", video.string(), "-i", audio.string(), "-map", "0:v", "-map",
                                         "1:a", "-c", "copy", ffmpeg_mp4.string()}),
                                   runs, {ours_mp4, ffmpeg_mp4}, ffmpeg_mp4);
    std::printf("mux      output %.1f MB (ffmpeg %.1f MB)\n", fs::file_size(ours_mp4) / 1e6,
                fs::file_size(ffmpeg_mp4) / 1e6);
    report("mux", mux);
    fs::remove(ours_mp4);
    fs::remove(ffmpeg_mp4);

    // The ffmpeg tool writes the same canonical 44-byte header when told to leave out its own metadata.
    const fs::path ours_wav = scratch / "ours.wav", ffmpeg_wav = scratch / "ffmpeg.wav";
    const Comparison extract =
        compare({self, "extract", combined.string(), ours_wav.string()},
                with({"-i", combined.string(), "-map", "0:a:0", "-c:a", "pcm_s16le", "-map_metadata", "-1",
                      "-fflags", "+bitexact", "-flags:a", "+bitexact", ffmpeg_wav.string()}),
                runs, {ours_wav, ffmpeg_wav});
    const bool same = read_all(ours_wav) == read_all(ffmpeg_wav);
    std::printf("extract  output %.1f MB, %s the ffmpeg tool's WAV\n", fs::file_size(ours_wav) / 1e6,
                same ? "byte for byte equal to" : "DIFFERENT from");
    report("extract", extract);
    fs::remove(ours_wav);
    fs::remove(ffmpeg_wav);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "mux") {
            clipwell::_mux_video_and_audio(args[1], args[2], args[3]);
            return 0;
        }
        if (args.size() == 3 && args[0] == "extract") {
            clipwell::_extract_audio_wav(args[1], args[2]);
            return 0;
        }
        if ((args.size() == 5 || args.size() == 6) && args[0] == "compare") {
            const int runs = args.size() == 6 ? std::stoi(args[5]) : 3;
            return compare_command(fs::canonical("/proc/self/exe").string(), args[1], args[2], args[3],
                                   args[4], std::max(runs, 1));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "media_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: media_bench mux VIDEO AUDIO TARGET | extract SOURCE TARGET |"
                 " compare VIDEO AUDIO COMBINED SCRATCH_DIR [RUNS]\n");
    return 2;
}
