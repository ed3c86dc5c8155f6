#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/progress.h"
#include "clipwell/net/file_download.h"

// Where the speech engine's model files live and how a missing one is fetched.
//
// Settings (environment variables):
//   CLIPWELL_WHISPER_MODEL_DIR       model directory (default: the per-user cache folder, see
//   whisper_model_dir) CLIPWELL_WHISPER_MODEL_BASE_URL  hosting of the Whisper models (default
//   DEFAULT_WHISPER_MODEL_BASE_URL) CLIPWELL_WHISPER_VAD_BASE_URL    hosting of the voice-activity model
//   (default DEFAULT_WHISPER_VAD_BASE_URL)
namespace clipwell {

inline constexpr const char* DEFAULT_WHISPER_MODEL_BASE_URL =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
inline constexpr const char* DEFAULT_WHISPER_VAD_BASE_URL =
    "https://huggingface.co/ggml-org/whisper-vad/resolve/main";
inline constexpr const char* VAD_MODEL_FILE_NAME = "ggml-silero-v6.2.0.bin";

std::filesystem::path whisper_model_dir();
std::string whisper_model_base_url();
std::string whisper_vad_base_url();

// The model file for a model name and compute type:
//   "float16", "float32", "bfloat16", "default", "auto"              → ggml-{name}.bin        (16-bit
//   weights) "int8", "int8_float16", "int8_float32", "int8_bfloat16", "q8_0"  → ggml-{name}-q8_0.bin   (8-bit
//   weights) "q5_0", "q5_1", "q4_0", "q4_1"                                   → ggml-{name}-{type}.bin
// Any other compute type, and a model name that is no plain file name, throws ClipwellError.
std::string whisper_model_file_name(const std::string& model_name, const std::string& compute_type);

// Appended to a model's file name for its download in progress.
inline constexpr const char* MODEL_PARTIAL_SUFFIX = ".part";
// The lock file in the model folder that lets one process at a time download into it. It stays, as lock files
// do.
inline constexpr const char* MODEL_DOWNLOAD_LOCK_FILE_NAME = "download.lock";

// The path of `file_name` in `directory`; downloads `base_url`/`file_name` first when it is missing. The
// download goes to one partial file beside the target (resumed by range after an interruption, one download
// at a time per directory), is checked (the announced length, the SHA-256 the hosting names in its entity
// tag, the ggml file header) and only then renamed, so the target never holds a cut or damaged file. Progress
// lines (with speed) go to `log`. Raises ClipwellError (with what to do) on failure and DownloadCancelled on
// cancellation; a cut transfer keeps its partial file for the next attempt, a damaged one is removed.
// `progress` (optional) hears the download at each new whole percent, with its sizes, speed and time left.
std::filesystem::path ensure_model_file(const std::filesystem::path& directory, const std::string& file_name,
                                        const std::string& base_url, const LogCallback& log,
                                        const CancellationCheck& cancel_check,
                                        const TransferProgressCallback& progress = {});

// The voice-activity model the program ships (in program_data_directory()); it may be absent, as in a build
// tree.
std::filesystem::path shipped_vad_model();

// The voice-activity model: the model folder's own copy first (a user may replace it there), else `shipped`
// when it exists, else downloaded into the model folder by ensure_model_file. So only the Whisper model
// itself needs the network.
std::filesystem::path ensure_vad_model(const std::filesystem::path& directory, const LogCallback& log,
                                       const CancellationCheck& cancel_check,
                                       const std::filesystem::path& shipped = shipped_vad_model());

}  // namespace clipwell
