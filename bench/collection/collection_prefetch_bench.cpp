// What downloading the next episode during the current transcription gains: a collection of six episodes on a
// loopback stand-in of the site, each downloaded by the real extractor and transcribed by the real engine
// with a synthetic model, run with the download ahead and without it, one after the other, each run a process
// of its own (so each has its own peak RSS). The site sends the media slowly enough that one download takes
// about as long as one transcription, measured at the start.
//
//   collection_prefetch_bench SCRATCH_DIR [RUNS]
//   collection_prefetch_bench --run SEED_URL OUTPUT_DIR on|off     (one run; what the above starts)
//
// Environment: CLIPWELL_WHISPER_THREADS as in the product; the model and the site's addresses are set here.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clipwell/acquisition/download.h"
#include "clipwell/collection/run.h"
#include "clipwell/transcription/model_files.h"
#include "clipwell/transcription/transcribe.h"
#include "collection_site.h"
#include "synthetic_whisper_model.h"
#include "timed_run.h"

namespace fs = std::filesystem;
using namespace clipwell::collection;
using namespace clipwell::collection::testing_support;
using clipwell::bench::median;
using clipwell::bench::seconds_of;

namespace {

constexpr int EPISODES = 6;
constexpr std::size_t MEDIA_CHUNK = 8192;

// Each episode's speech: the shared 11 s sample played this many times in a row (COLLECTION_BENCH_PLAYS). The
// transcription must be long beside the extractor's own processor time (two interpreter starts per download,
// about 1.5 s), or the two fight over the processor and the bench measures that instead of the overlap.
int speech_plays() {
    const char* text = std::getenv("COLLECTION_BENCH_PLAYS");
    const int plays = text ? std::atoi(text) : 0;
    return plays > 0 ? plays : 8;
}

clipwell::Config bench_config() {
    clipwell::Config config;
    config.whisper_model = "bench";
    config.whisper_device = "cpu";
    config.whisper_compute_type = "float16";
    return config;
}

std::pair<fs::path, fs::path> transcribe(const fs::path& work_dir) {
    const fs::path text = clipwell::transcribe_source(
        work_dir, bench_config(), {.language = std::string("en"), .log_callback = [](const std::string&) {}});
    return {text, work_dir / "transcript.srt"};
}

// One collection run in this process; prints its own peak RSS.
int one_run(const std::string& seed_url, const fs::path& output, bool prefetch) {
    const CollectionOptions options{.url = seed_url, .output_dir = output, .delay = 0, .prefetch = prefetch};
    const auto result = execute_collection_download(
        options, {.log_callback = [](const std::string&) {},
                  .transcribe_callback = [](const fs::path& work_dir,
                                            const EpisodeEntry&) { return transcribe(work_dir); }});
    if (result.completed != EPISODES) {
        std::fprintf(stderr, "only %lld of %d episodes completed\n", result.completed, EPISODES);
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kb %ld\n", usage.ru_maxrss);
    return 0;
}

// Every episode's transcript and subtitle, in episode order.
std::string transcripts(const fs::path& output) {
    std::string all;
    for (int episode = 1; episode <= EPISODES; ++episode) {
        const fs::path folder = output / COLLECTION_TITLE /
                                ("000" + std::to_string(episode) + "-第" + std::to_string(episode) + "集");
        all += clipwell::testing::read_file(folder / "transcript.txt") + '\0' +
               clipwell::testing::read_file(folder / "transcript.srt") + '\0';
    }
    return all;
}

struct Measured {
    std::vector<double> seconds, rss_mb;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--run")
        return one_run(argv[2], argv[3], std::string(argv[4]) == "on");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCRATCH_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const fs::path scratch = fs::absolute(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    clipwell::testing::ScopedEnv env;
    env.set("TMPDIR", scratch.string()).set("CLIPWELL_WHISPER_MODEL_DIR", (scratch / "models").string());

    // A model of Whisper-tiny size whose decoder says one word per position, and the real voice-activity
    // model.
    fs::create_directories(scratch / "models");
    auto shape = clipwell::testing::WHISPER_TINY_SHAPE;
    shape.scripted_positions = 32;
    clipwell::testing::write_synthetic_whisper_model(
        scratch / "models" / clipwell::whisper_model_file_name("bench", "float16"), 1, 262, shape);
    fs::copy_file(clipwell::testing::testdata("silero-v6.2.0-ggml.bin"),
                  scratch / "models" / clipwell::VAD_MODEL_FILE_NAME, fs::copy_options::overwrite_existing);
    const fs::path clip = clipwell::testing::make_speech_mp4(scratch / "clip.mp4", speech_plays());
    CollectionSite site(EPISODES, clipwell::testing::read_file(clip));

    // One transcription (model loaded beforehand) and one unthrottled download, then the rate that makes the
    // download last as long as the transcription.
    const fs::path probe = scratch / "probe";
    const double download = seconds_of([&] { clipwell::download_video_and_audio(site.seed_url(), probe); });
    transcribe(probe);
    fs::remove(probe / "transcript.txt");
    const double transcription = seconds_of([&] { transcribe(probe); });
    const auto chunks = static_cast<double>((fs::file_size(clip) + MEDIA_CHUNK - 1) / MEDIA_CHUNK);
    const auto pause = std::chrono::milliseconds(
        static_cast<long long>(std::max(0.0, transcription - download) * 1000.0 / chunks));
    site.set_media_rate(MEDIA_CHUNK, pause);
    fs::remove_all(probe);
    const double throttled = seconds_of([&] { clipwell::download_video_and_audio(site.seed_url(), probe); });
    fs::remove_all(probe);

    const std::string self = fs::canonical("/proc/self/exe").string();
    Measured without, with;
    std::string reference;
    bool same_transcripts = true;
    for (int run = 0; run < runs; ++run) {
        for (const bool prefetch : {false, true}) {
            const fs::path output = scratch / (prefetch ? "with" : "without");
            fs::remove_all(output);
            const auto result = clipwell::bench::run(
                {self, "--run", site.seed_url(), output.string(), prefetch ? "on" : "off"}, true);
            Measured& measured = prefetch ? with : without;
            measured.seconds.push_back(result.seconds);
            const auto at = result.output.find("peak_rss_kb ");
            measured.rss_mb.push_back(
                at == std::string::npos ? 0.0 : std::atof(result.output.c_str() + at + 12) / 1024.0);
            const std::string text = transcripts(output);
            if (reference.empty()) reference = text;
            same_transcripts = same_transcripts && text == reference;
        }
    }

    const double time_ratio = median(with.seconds) / median(without.seconds);
    const double rss_ratio = median(with.rss_mb) / median(without.rss_mb);
    std::printf(
        "collection of %d episodes; one transcription %.2f s, one download %.2f s unthrottled, %.2f s as "
        "served (%zu bytes every %lld ms); median of %d runs each:\n",
        EPISODES, transcription, download, throttled, MEDIA_CHUNK, static_cast<long long>(pause.count()),
        runs);
    std::printf("  without prefetch: %.2f s, peak RSS %.1f MB\n", median(without.seconds),
                median(without.rss_mb));
    std::printf("  with prefetch:    %.2f s, peak RSS %.1f MB\n", median(with.seconds), median(with.rss_mb));
    std::printf("  time ratio: %.2f (goal <= 0.65) -> %s\n", time_ratio,
                time_ratio <= 0.65 ? "met" : "NOT met");
    std::printf("  peak RSS ratio: %.2f (goal <= 1.2) -> %s\n", rss_ratio,
                rss_ratio <= 1.2 ? "met" : "NOT met");
    std::printf("  transcripts byte for byte the same: %s\n", same_transcripts ? "yes" : "NO");
    return 0;
}
