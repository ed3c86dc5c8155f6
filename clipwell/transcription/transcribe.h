#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipwell/foundation/config.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/transcription/media_lookup.h"
#include "clipwell/transcription/speech_engine.h"
#include "clipwell/transcription/transcript.h"

// From a task work directory (or a local media file) to transcript.txt and transcript.srt: a downloaded
// subtitle when there is one, otherwise speech recognition with progress, a model cache and a GPU-to-CPU
// fallback.
namespace clipwell {

using TranscriptionProgress = std::function<void(int percent)>;

// Replaceable parts, for injecting faults in tests: null means the product's own.
struct TranscriptionSeams {
    const SpeechEngine* engine = nullptr;
    const MediaLookup* media = nullptr;
};

// Everything about one transcription besides its work directory and settings.
struct TranscribeOptions {
    std::optional<std::string> language{};  // absent: the engine detects it
    // A local media file to recognise instead of what the work directory holds.
    std::optional<std::filesystem::path> media_path{};
    TranscriptionProgress progress_callback{};
    LogCallback log_callback{};
    CancellationCheck cancel_check{};
    TranscriptionSeams seams{};
    // Whole percent of a speech model being fetched before its first use.
    TransferProgressCallback model_download_progress{};
};

std::filesystem::path transcribe_source(const std::filesystem::path& work_dir, const Config& config,
                                        const TranscribeOptions& options = {});

}  // namespace clipwell
