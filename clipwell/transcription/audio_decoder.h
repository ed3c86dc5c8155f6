#pragma once

#include <filesystem>
#include <vector>

#include "clipwell/foundation/errors.h"

namespace clipwell {

inline constexpr int SPEECH_SAMPLE_RATE = 16000;

// The first audio stream of any container FFmpeg reads, as 16 kHz mono float samples in [-1, 1] — the input
// the speech engine expects. Throws ffmpeg::Error or std::runtime_error (no audio stream, no decoder);
// polls `cancel_check` while decoding.
std::vector<float> decode_audio_for_speech(const std::filesystem::path& path,
                                           const CancellationCheck& cancel_check = {});

}  // namespace clipwell
