#pragma once

#include "clipwell/extractor_update/release_signature.h"

namespace clipwell {

// The key's own fingerprint as RNP computes it; raises std::runtime_error for a text that is no public key.
std::string key_fingerprint(const std::string& armored_public_key);

}  // namespace clipwell
