#include "reelnote/foundation/version.h"

#include <whisper.h>

namespace reelnote {

std::string speech_engine_version() { return whisper_version(); }

}  // namespace reelnote
