// Side-by-side timing of our screenshot choice for one image against the ffmpeg tool taking the same five
// frames one process each (`ffmpeg -ss T -i CLIP -frames:v 1 out.png`). Every run is a separate process, so
// each peak RSS is that run's own.
//
//   screenshot_bench select CLIP TARGET                    one choice; prints its in-process seconds
//   screenshot_bench compare CLIP SCRATCH_DIR RUNS TARGET...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../timed_run.h"
#include "clipwell/articles/frame_reader.h"
#include "clipwell/articles/frame_reader_internal.h"
#include "clipwell/articles/screenshot_selection.h"
#include "clipwell/articles/screenshot_selection_internal.h"

namespace {

namespace fs = std::filesystem;

// Upper bounds for our total time divided by ffmpeg's, the bound itself included. With 0.4 s for
// ours, 1.0 s for the five runs and 0.2 s for one, the ratios are 0.40 and 2.00, and both goals
// are met.
constexpr double FIVE_RUNS_GOAL = 0.5;
constexpr double ONE_GRAB_GOAL = 2.0;

using clipwell::bench::run;
using clipwell::bench::RunResult;

// Averages the two middle values of an even count, so 1, 2, 4 and 10 give 3, where the median in
// timed_run.h would give 4. Sorts its own copy; `values` must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int select_one(const fs::path& clip, double target) {
    // The clock starts inside the running process, so this figure leaves out the process start
    // that the parent's wall time includes.
    const auto start = std::chrono::steady_clock::now();
    const clipwell::TimedFrame chosen = clipwell::select_screenshot({.path = clip, .target = target});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The elapsed time has to come first, because compare reads this line with std::stod, which
    // stops at the space after the first number.
    std::printf("%.6f %.3f\n", seconds, chosen.seconds);
    return 0;
}

// For each target, runs this program's select command and the ffmpeg grabs `runs` times, prints
// the medians as a row, then judges the goals on the totals over all targets. A child that fails
// makes run throw, which ends the whole comparison.
int compare(const std::string& self, const fs::path& clip, const fs::path& scratch, int runs,
            const std::vector<double>& targets) {
    const double duration = clipwell::_video_duration(clip);
    std::printf("%-8s %10s %10s %12s %12s %9s %9s\n", "target", "ours s", "in-proc s", "5 ffmpeg s",
                "1 ffmpeg s", "vs five", "vs one");
    std::vector<double> ours_all, inproc_all, five_all, one_all;
    double peak_rss = 0.0;
    double ffmpeg_rss = 0.0;
    for (const double target : targets) {
        // The grab times come from the library and not from this benchmark, and each of them gets
        // its own ffmpeg process below.
        const auto requests = clipwell::_screenshot_requests(target, duration);
        std::vector<double> ours, inproc, five, one;
        for (int r = 0; r < runs; ++r) {
            // Alternate which tool goes first, so neither always finds the file in a warmer cache.
            auto ours_run = [&] {
                // Output capture is needed here, since the in-process seconds are parsed from what
                // the child prints.
                const RunResult result = run({self, "select", clip.string(), std::to_string(target)}, true);
                ours.push_back(result.seconds);
                inproc.push_back(std::stod(result.output));
                peak_rss = std::max(peak_rss, result.peak_rss_mb);
            };
            auto ffmpeg_runs = [&] {
                double total = 0.0;
                for (std::size_t i = 0; i < requests.size(); ++i) {
                    // With -ss before -i ffmpeg seeks in the input instead of decoding up to the
                    // time, and -y lets each round overwrite the images of the one before.
                    const RunResult result =
                        run({"ffmpeg", "-hide_banner", "-loglevel", "quiet", "-nostdin", "-y", "-ss",
                             std::to_string(requests[i]), "-i", clip.string(), "-frames:v", "1",
                             (scratch / ("ffmpeg-" + std::to_string(i) + ".png")).string()});
                    total += result.seconds;
                    // The first grab also serves as the single-grab figure, so it counts in both
                    // columns and needs no extra run.
                    if (i == 0) one.push_back(result.seconds);
                    // This is the largest peak of a single ffmpeg process, not the sum over the
                    // grabs.
                    ffmpeg_rss = std::max(ffmpeg_rss, result.peak_rss_mb);
                }
                five.push_back(total);
            };
            if (r % 2) {
                ffmpeg_runs();
                ours_run();
            } else {
                ours_run();
                ffmpeg_runs();
            }
        }
        const double o = median(ours), f = median(five), g = median(one);
        ours_all.push_back(o);
        inproc_all.push_back(median(inproc));
        five_all.push_back(f);
        one_all.push_back(g);
        std::printf("%-8.2f %10.3f %10.3f %12.3f %12.3f %8.2fx %8.2fx\n", target, o, median(inproc), f, g,
                    o / f, o / g);
    }
    auto sum = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return s;
    };
    // Dividing the sums lets slow targets weigh more than averaging the ratios would: 0.1 and 0.3
    // s against 0.2 and 1.0 s give 0.4 / 1.2 = 0.33, not 0.40.
    const double vs_five = sum(ours_all) / sum(five_all);
    const double vs_one = sum(ours_all) / sum(one_all);
    std::printf("all      %10.3f %10.3f %12.3f %12.3f %8.2fx %8.2fx\n", sum(ours_all), sum(inproc_all),
                sum(five_all), sum(one_all), vs_five, vs_one);
    std::printf("ratio to the five ffmpeg runs: %.2f (goal <= %.1f) %s\n", vs_five, FIVE_RUNS_GOAL,
                vs_five <= FIVE_RUNS_GOAL ? "met" : "NOT met");
    std::printf("ratio to one ffmpeg frame grab: %.2f (goal <= %.1f) %s\n", vs_one, ONE_GRAB_GOAL,
                vs_one <= ONE_GRAB_GOAL ? "met" : "NOT met");
    std::printf("peak RSS: ours %.1f MB, one ffmpeg run %.1f MB\n", peak_rss, ffmpeg_rss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "select") return select_one(args[1], std::stod(args[2]));
        // Five arguments are the least that include a target: the command, CLIP, SCRATCH_DIR, RUNS
        // and one TARGET at index 4.
        if (args.size() >= 5 && args[0] == "compare") {
            std::vector<double> targets;
            for (std::size_t i = 4; i < args.size(); ++i) targets.push_back(std::stod(args[i]));
            // The link /proc/self/exe resolves to the running binary, so the select children are
            // this same build however the program was called.
            return compare(fs::canonical("/proc/self/exe").string(), args[1], args[2], std::stoi(args[3]),
                           targets);
        }
        std::cerr << "usage: screenshot_bench select CLIP TARGET | compare CLIP SCRATCH_DIR RUNS TARGET...\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "screenshot_bench: " << error.what() << "\n";
        return 1;
    }
}
