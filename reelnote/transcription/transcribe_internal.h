#pragma once

#include <exception>
#include <string>

#include "reelnote/transcription/transcribe.h"

// The recognition of a missing GPU runtime, for tests of single error texts.
namespace reelnote::detail {

// True when the error's text names a missing CUDA runtime library.
bool _missing_cuda_runtime(const std::exception& error);
bool _missing_cuda_runtime(const std::string& error_text);

}  // namespace reelnote::detail
