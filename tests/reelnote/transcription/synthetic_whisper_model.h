#pragma once

#include <filesystem>
#include <optional>

namespace clipwell::testing {

// Writes a Whisper model that whisper.cpp loads like a real one: the hyper-parameters, mel filters and full
// multilingual vocabulary of testdata/whisper-tiny-vocab.bin, shrunk to tiny dimensions, with random weights.
// Its text is meaningless, but it drives the real load, voice-activity, decode and segment paths quickly.
// With `always_token`, the decoder's output no longer depends on its input and that token wins every step
// after the opening timestamp, so the recognised text is that token repeated.
void write_synthetic_whisper_model(const std::filesystem::path& target, unsigned seed = 1,
                                   std::optional<int> always_token = std::nullopt);

}  // namespace clipwell::testing
