#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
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

// Loaded models for the life of the process, by (model type, model name, device, compute type). Entries are
// never removed. The cache has no lock and needs none while recognition stays on one thread: the system never
// runs two transcriptions at once, and a collection's second thread only downloads the next episode's media
// (download_collection/prefetch.h), never recognises. A second recognising thread needs a lock here first.
using WhisperModelKey = std::tuple<std::string, std::string, std::string, std::string>;
std::map<WhisperModelKey, std::shared_ptr<SpeechModel>>& _whisper_model_cache();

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
    TranscriptionProgress model_download_progress{};
};

std::filesystem::path transcribe_source(const std::filesystem::path& work_dir, const Config& config,
                                        const TranscribeOptions& options = {});

// Which model recognises: its name, the device and the compute type.
struct WhisperModelChoice {
    std::string model_name;
    std::string device;
    std::string compute_type;
};

// Recognises `audio_path` with the cached (or newly constructed) `model` of `engine`; segments with text, in
// the order the engine produced them. Of `options` the language and the callbacks are used. Progress: tenths
// of the duration as segment ends pass them, then 100.
std::vector<Segment> _run_whisper(const SpeechEngine& engine, const WhisperModelChoice& model,
                                  const std::filesystem::path& audio_path,
                                  const TranscribeOptions& options = {});

}  // namespace clipwell
