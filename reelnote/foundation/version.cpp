/*
 * Reports the version texts of the program and of the linked whisper library.
 */
#include "reelnote/foundation/version.h"

#include <whisper.h>

namespace reelnote {

std::string program_version() { return CLIPWELL_VERSION; }

std::string speech_engine_version() { return whisper_version(); }

}  // namespace reelnote
