#pragma once

#include "clipwell/extractor_update/release_signature.h"

namespace clipwell {

// The key that signs the extractor's release checksums, as this program trusts it. The core only declares it:
// each program links exactly one definition. The three programs link clipwell_release_key
// (release_key/, the extractor project's real key); the tests link a key of their own that exists only in the
// test tree. A program cannot hold both (the linker refuses two definitions), and no program target can reach
// the test tree's key.
const TrustedKey& pinned_release_key();

}  // namespace clipwell
