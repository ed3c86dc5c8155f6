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

#include "reelnote/foundation/config.h"
#include "reelnote/foundation/errors.h"
#include "reelnote/transcription/media_lookup.h"
#include "reelnote/transcription/speech_engine.h"
#include "reelnote/transcription/transcript.h"

// From a task work directory (or a local media file) to transcript.txt and transcript.srt: a downloaded
// subtitle when there is one, otherwise speech recognition with progress, a model cache and a GPU-to-CPU
// fallback.
namespace reelnote {

using TranscriptionProgress = std::function<void(int percent)>;

// Loaded models for the life of the process, by (model type, model name, device, compute type). Entries are
// never removed; the system never runs two transcriptions at once, so the cache is not locked.
using WhisperModelKey = std::tuple<std::string, std::string, std::string, std::string>;
std::map<WhisperModelKey, std::shared_ptr<SpeechModel>>& _WHISPER_MODEL_CACHE();

// Replaceable parts, for injecting faults in tests: null means the product's own.
struct TranscriptionSeams {
    const SpeechEngine* engine = nullptr;
    const MediaLookup* media = nullptr;
};

std::filesystem::path transcribe_source(const std::filesystem::path& work_dir, const Config& config,
                                        const std::optional<std::string>& language = std::nullopt,
                                        const std::optional<std::filesystem::path>& media_path = std::nullopt,
                                        const TranscriptionProgress& progress_callback = {},
                                        const LogCallback& log_callback = {},
                                        const CancellationCheck& cancel_check = {},
                                        const TranscriptionSeams& seams = {},
                                        const TranscriptionProgress& model_download_progress = {});

// Recognises `audio_path` with the cached (or newly constructed) model of `model_type`; segments with text,
// in the order the engine produced them. Progress: tenths of the duration as segment ends pass them, then
// 100.
std::vector<Segment> _run_whisper(const SpeechEngine& model_type, const std::string& model_name,
                                  const std::filesystem::path& audio_path, const std::string& device,
                                  const std::string& compute_type, const std::optional<std::string>& language,
                                  const TranscriptionProgress& progress_callback = {},
                                  const CancellationCheck& cancel_check = {},
                                  const LogCallback& log_callback = {},
                                  const TranscriptionProgress& model_download_progress = {});

// True when the error's text names a missing CUDA runtime library.
bool _missing_cuda_runtime(const std::exception& error);
bool _missing_cuda_runtime(const std::string& error_text);

}  // namespace reelnote
