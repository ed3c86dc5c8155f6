// Our side of the transcription benchmark: one transcription of a media file with the product's engine, or
// the benchmark's synthetic model. Settings come from the environment (CLIPWELL_WHISPER_MODEL_DIR,
// CLIPWELL_WHISPER_THREADS), as in the product.
//
//   transcribe_bench write-model <path>   a model of Whisper-tiny size: random encoder, and a decoder
//   scripted to say
//                                         one word 28 times per window, so both tools do the same decoding
//                                         work whatever small differences the audio pipeline makes
//   transcribe_bench transcribe <media> <work dir> <model name> <compute type> <language>
#include <cstdio>
#include <exception>
#include <string>

#include "clipwell/transcription/transcribe.h"
#include "synthetic_whisper_model.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "write-model" && argc == 3) {
            auto shape = clipwell::testing::WHISPER_TINY_SHAPE;
            shape.scripted_positions = 32;
            // Token 262 is " the" in the multilingual vocabulary.
            clipwell::testing::write_synthetic_whisper_model(argv[2], 1, 262, shape);
            return 0;
        }
        if (command == "transcribe" && argc == 7) {
            clipwell::Config config;
            config.whisper_model = argv[4];
            config.whisper_device = "cpu";
            config.whisper_compute_type = argv[5];
            const auto txt = clipwell::transcribe_source(argv[3], config,
                                                         {.language = std::string(argv[6]),
                                                          .media_path = std::filesystem::path(argv[2]),
                                                          .log_callback = [](const std::string&) {}});
            std::printf("%s\n", txt.c_str());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transcribe_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: transcribe_bench write-model <path> | transcribe <media> <work dir> <model> "
                 "<compute type> <language>\n");
    return 2;
}
