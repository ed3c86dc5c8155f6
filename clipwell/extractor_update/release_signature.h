#pragma once

#include <string>
#include <string_view>

// Checks a detached OpenPGP signature against one pinned public key, with RNP: a library Debian packages
// that also builds on Windows, so no separate gpg program has to be found or trusted on the user's system.
namespace clipwell {

struct TrustedKey {
    std::string armored_public_key;
    std::string fingerprint;  // 40 hexadecimal digits of the primary key, upper case, no spaces
};

enum class SignatureVerdict {
    valid,       // a good signature by the pinned key (or one of its subkeys)
    invalid,     // made by the pinned key, but over other data, or damaged, or expired
    other_key,   // made by a key that is not the pinned one
    unreadable,  // no OpenPGP signature at all
};

SignatureVerdict verify_detached_signature(const TrustedKey& key, std::string_view data,
                                           std::string_view signature);

// "AC0C BBE6 ..." → "AC0CBBE6..." (spaces removed, upper case).
std::string normalized_fingerprint(std::string_view text);

}  // namespace clipwell
