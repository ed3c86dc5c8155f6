#pragma once

#include <filesystem>

#include "clipwell/foundation/errors.h"

namespace clipwell {

// Decodes the first audio stream of `video_path` into a 16-bit PCM WAV at `target`, at the stream's own rate
// and channel layout (48000 Hz and stereo where the stream reports none). Written to the temporary file and
// moved over `target` when complete; the target's directory is created when missing. Throws ClipwellError;
// DownloadCancelled passes unchanged.
void _extract_audio_wav(const std::filesystem::path& video_path, const std::filesystem::path& target,
                        const CancellationCheck& cancel_check = {});

}  // namespace clipwell
