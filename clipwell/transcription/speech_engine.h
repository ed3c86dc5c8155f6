#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipwell/foundation/errors.h"
#include "clipwell/transcription/model_files.h"

// The speech engine behind transcription: whisper.cpp in the product; tests may put an engine that fails on
// cue in its place.
namespace clipwell {

struct SpeechOptions {
    int beam_size = 5;
    bool vad_filter = true;
    std::optional<std::string> language;  // absent: detected by the engine
    // Polled inside recognition as well, so a long recognition stops soon after it answers true.
    CancellationCheck cancel_check;
};

struct SpeechSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
};

// A loaded model. Recognition hands out segments as the engine produces them; an exception thrown by a
// callback stops the recognition and passes on unchanged.
class SpeechModel {
  public:
    virtual ~SpeechModel() = default;
    // Calls `on_duration` once with the audio's duration in seconds (0 when unknown) before the first
    // segment.
    virtual void transcribe(const std::filesystem::path& media, const SpeechOptions& options,
                            const std::function<void(double duration)>& on_duration,
                            const std::function<void(const SpeechSegment&)>& on_segment) = 0;
};

class SpeechEngine {
  public:
    virtual ~SpeechEngine() = default;
    // The engine's model type; first part of the model cache key.
    virtual std::string model_type() const = 0;
    // The engine's name as users read it in failure messages.
    virtual std::string display_name() const = 0;
    // Throws ClipwellError naming the missing component when the engine cannot run here.
    virtual void ensure_available() const = 0;
    // Constructs a model; may fetch its files (progress lines to `log`, each new whole percent with sizes,
    // speed and time left to `download_progress`).
    virtual std::shared_ptr<SpeechModel> load_model(
        const std::string& model_name, const std::string& device, const std::string& compute_type,
        const LogCallback& log, const CancellationCheck& cancel_check,
        const TransferProgressCallback& download_progress) const = 0;
};

// whisper.cpp with its Silero voice-activity model.
const SpeechEngine& whisper_cpp_engine();

// Version text of the linked speech engine, e.g. "1.9.1".
std::string speech_engine_version();

// What the desktop smoke test checks about the speech runtime: the Whisper model type is available, the
// voice-activity model loads (fetched when missing), the engine reports a version. Throws ClipwellError.
struct SpeechRuntimeReport {
    std::string model_type;
    std::string engine_version;
    std::filesystem::path vad_model;
};
SpeechRuntimeReport speech_runtime_self_check(const LogCallback& log = {});

// The stretches of speech (start and end seconds) that the voice-activity model finds in 16 kHz mono samples,
// with the parameters recognition uses.
std::vector<std::pair<double, double>> speech_stretches(const std::vector<float>& samples,
                                                        const std::filesystem::path& vad_model,
                                                        const CancellationCheck& cancel_check = {});

// Traditional Chinese characters converted to Simplified ones (other text unchanged).
std::string to_simplified_chinese(const std::string& text);

}  // namespace clipwell
