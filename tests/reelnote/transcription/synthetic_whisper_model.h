#pragma once

#include <filesystem>

namespace clipwell::testing {

// Writes a Whisper model that whisper.cpp loads like a real one: the hyper-parameters, mel filters and full
// multilingual vocabulary of testdata/whisper-tiny-vocab.bin, shrunk to tiny dimensions, with random weights.
// Its text is meaningless, but it drives the real load, voice-activity, decode and segment paths quickly.
void write_synthetic_whisper_model(const std::filesystem::path& target, unsigned seed = 1);

}  // namespace clipwell::testing
