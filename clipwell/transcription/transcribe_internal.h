#pragma once

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "clipwell/transcription/speech_engine.h"
#include "clipwell/transcription/transcribe.h"

namespace clipwell {

// Loaded models for the life of the process, by (model type, model name, device, compute type). Entries are
// never removed. The cache has no lock and needs none while recognition stays on one thread: the system never
// runs two transcriptions at once, and a collection's second thread only downloads the next episode's media
// (download_collection/prefetch.h), never recognises. A second recognising thread needs a lock here first.
using WhisperModelKey = std::tuple<std::string, std::string, std::string, std::string>;
std::map<WhisperModelKey, std::shared_ptr<SpeechModel>>& _whisper_model_cache();

}  // namespace clipwell

// The recognition of a missing GPU runtime, for tests of single error texts.
namespace clipwell::detail {

// True when the error's text names a missing CUDA runtime library.
bool _missing_cuda_runtime(const std::exception& error);
bool _missing_cuda_runtime(const std::string& error_text);

}  // namespace clipwell::detail
