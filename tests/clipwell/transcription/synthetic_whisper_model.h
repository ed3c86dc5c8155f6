#pragma once

#include <filesystem>
#include <optional>

namespace clipwell::testing {

struct SyntheticModelShape {
    int state = 64;  // width of both encoder and decoder
    int heads = 2;
    int audio_layers = 1;
    // Not 2: whisper.cpp takes two-layer decoders for distilled models and turns timestamps off.
    int text_layers = 1;
    // With `always_token`: how many decoder positions say it before end-of-text wins.
    int scripted_positions = 10;
};
inline constexpr SyntheticModelShape WHISPER_TINY_SHAPE{384, 6, 4, 4, 10};

// Writes a Whisper model that whisper.cpp loads like a real one: the hyper-parameters, mel filters and full
// multilingual vocabulary of testdata/whisper-tiny-vocab.bin, shrunk to tiny dimensions, with random weights.
// Its text is meaningless, but it drives the real load, voice-activity, decode and segment paths quickly.
// With `always_token`, the decoder's output no longer depends on its input and that token wins every step
// after the opening timestamp, so the recognised text is that token repeated.
void write_synthetic_whisper_model(const std::filesystem::path& target, unsigned seed = 1,
                                   std::optional<int> always_token = std::nullopt,
                                   const SyntheticModelShape& shape = {});

}  // namespace clipwell::testing
