#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// OpenPGP keys and detached signatures made by the tests themselves (RNP), for the extractor's release
// checksums on a stand-in release host. No test ever signs with the extractor project's real key.
namespace clipwell::testing {

struct TestSigningKey {
    std::string public_key;  // armored
    std::string secret_key;  // armored, not protected by a password
    std::string fingerprint;
};

// A new Ed25519 key; a fraction of a second.
TestSigningKey make_signing_key(const std::string& user_id);

// A binary detached signature of `data`, as the release host publishes SHA2-256SUMS.sig.
std::string sign_detached(const TestSigningKey& key, std::string_view data);

// The key that the test build pins (made when the tests are built; see tests/CMakeLists.txt).
TestSigningKey pinned_test_key();

}  // namespace clipwell::testing
