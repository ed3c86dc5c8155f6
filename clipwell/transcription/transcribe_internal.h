#pragma once

#include <exception>
#include <string>

#include "clipwell/transcription/transcribe.h"

// The recognition of a missing GPU runtime, for tests of single error texts.
namespace clipwell::detail {

// True when the error's text names a missing CUDA runtime library.
bool _missing_cuda_runtime(const std::exception& error);
bool _missing_cuda_runtime(const std::string& error_text);

}  // namespace clipwell::detail
