// The collection command line with a transcription, the way the window runs a collection: so that a real
// process can be interrupted or killed while an episode is transcribed and the next one downloads ahead.
// Each episode's "recognition" lasts CLIPWELL_TEST_TRANSCRIBE_SECONDS (default 0), noticing Ctrl+C within
// 20 ms as the speech engine's abort callback does, and then writes a one-line transcript.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "apps/collection/command_line.h"
#include "clipwell/foundation/console_interrupt.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const char* seconds_text = std::getenv("CLIPWELL_TEST_TRANSCRIBE_SECONDS");
    const double seconds = seconds_text ? std::atof(seconds_text) : 0.0;
    clipwell::collection::CollectionCallbacks callbacks;
    callbacks.transcribe_callback = [seconds](const fs::path& work_dir,
                                              const clipwell::collection::EpisodeEntry&) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (clipwell::console_interrupt_requested()) throw clipwell::DownloadCancelled();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ofstream(work_dir / "transcript.txt") << "文本\n";
        std::ofstream(work_dir / "transcript.srt") << "1\n00:00:00,000 --> 00:00:01,000\n文本\n";
        return std::make_pair(work_dir / "transcript.txt", work_dir / "transcript.srt");
    };
    return clipwell::collection::collection_main(argc, argv, callbacks);
}
