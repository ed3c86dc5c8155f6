// The test build's definition of pinned_release_key(): the key the tests made (release_signing.h). Only test
// executables link this file; the programs link the real key instead
// (clipwell/extractor_update/pinned_key.h).
#include "clipwell/extractor_update/pinned_key.h"
#include "release_signing.h"

namespace clipwell {

const TrustedKey& pinned_release_key() {
    static const TrustedKey key = [] {
        const clipwell::testing::TestSigningKey made = clipwell::testing::pinned_test_key();
        return TrustedKey{made.public_key, made.fingerprint};
    }();
    return key;
}

}  // namespace clipwell
