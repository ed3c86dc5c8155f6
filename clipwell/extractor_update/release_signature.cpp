/*
 * Checks detached OpenPGP signatures with RNP against one pinned key. Every call builds its own
 * RNP context and imports just the key it was given, so no keyring is shared between calls.
 * Fingerprints are brought to one form before they are compared. Problems with the signature
 * become a verdict, while setup calls go through check.
 */
#include "clipwell/extractor_update/release_signature.h"
#include "clipwell/extractor_update/release_signature_internal.h"

#include "clipwell/extractor_update/rnp_handles.h"

#include <cctype>
#include <memory>
#include <stdexcept>

namespace clipwell {

namespace {

using namespace clipwell::rnp;

// RNP reads from the memory without copying it: `bytes` must outlive the input.
Input memory_input(std::string_view bytes) {
    rnp_input_t input = nullptr;
    check(rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false),
          "rnp_input_from_memory");
    return Input(input);
}

void import_public_key(rnp_ffi_t ffi, const std::string& armored) {
    const Input input = memory_input(armored);
    check(rnp_import_keys(ffi, input.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr), "rnp_import_keys");
}

// A signature may come from a subkey, whose own fingerprint differs from the pinned one. Reducing
// each key to its primary's fingerprint makes both cases comparable.
std::string primary_fingerprint(rnp_key_handle_t key) {
    bool primary = false;
    check(rnp_key_is_primary(key, &primary), "rnp_key_is_primary");
    char* raw = nullptr;
    check(primary ? rnp_key_get_fprint(key, &raw) : rnp_key_get_primary_fprint(key, &raw), "fingerprint");
    const Buffer owner(raw);
    return normalized_fingerprint(raw);
}

}  // namespace

// Lets a fingerprint be written in groups: "ab cd 12" becomes "ABCD12". The casts matter because
// the character functions are undefined for negative char values.
std::string normalized_fingerprint(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digits;
}

std::string key_fingerprint(const std::string& armored_public_key) {
    const Ffi ffi = make_ffi();
    import_public_key(ffi.get(), armored_public_key);
    rnp_identifier_iterator_t iterator = nullptr;
    check(rnp_identifier_iterator_create(ffi.get(), &iterator, "fingerprint"),
          "rnp_identifier_iterator_create");
    std::string found;
    const char* identifier = nullptr;
    // Subkeys are listed too, so the loop goes on until it meets a primary key; with several, the
    // first one listed wins. The identifier belongs to the iterator, so it is copied before the
    // iterator is destroyed.
    while (rnp_identifier_iterator_next(iterator, &identifier) == RNP_SUCCESS && identifier != nullptr) {
        rnp_key_handle_t raw = nullptr;
        if (rnp_locate_key(ffi.get(), "fingerprint", identifier, &raw) != RNP_SUCCESS || raw == nullptr)
            continue;
        const Key key(raw);
        bool primary = false;
        if (rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary) {
            found = normalized_fingerprint(identifier);
            break;
        }
    }
    rnp_identifier_iterator_destroy(iterator);
    if (found.empty()) throw std::runtime_error("no OpenPGP public key in the text");
    return found;
}

SignatureVerdict verify_detached_signature(const TrustedKey& key, std::string_view data,
                                           std::string_view signature) {
    const Ffi ffi = make_ffi();
    import_public_key(ffi.get(), key.armored_public_key);
    const std::string pinned = normalized_fingerprint(key.fingerprint);

    // Both inputs are declared before the operation, so they are destroyed after it; the operation
    // reads from them while it runs.
    const Input data_input = memory_input(data);
    const Input signature_input = memory_input(signature);
    rnp_op_verify_t raw_op = nullptr;
    if (rnp_op_verify_detached_create(&raw_op, ffi.get(), data_input.get(), signature_input.get()) !=
        RNP_SUCCESS) {
        return SignatureVerdict::unreadable;
    }
    const Verify op(raw_op);
    // The result of the whole operation is not needed: each signature's own status says what it is.
    (void)rnp_op_verify_execute(op.get());
    size_t count = 0;
    // Zero signatures means that the text held nothing to judge, which is reported as unreadable,
    // not as a wrong signer.
    if (rnp_op_verify_get_signature_count(op.get(), &count) != RNP_SUCCESS || count == 0) {
        return SignatureVerdict::unreadable;
    }
    // Stands if no signature traces back to the pinned key. With one signature by an unknown key
    // and one good pinned signature the result is valid; with only the unknown one it stays
    // other_key.
    SignatureVerdict verdict = SignatureVerdict::other_key;
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t each = nullptr;
        if (rnp_op_verify_get_signature_at(op.get(), i, &each) != RNP_SUCCESS) continue;
        const rnp_result_t status = rnp_op_verify_signature_get_status(each);
        if (status == RNP_ERROR_KEY_NOT_FOUND) continue;
        rnp_key_handle_t raw_key = nullptr;
        if (rnp_op_verify_signature_get_key(each, &raw_key) != RNP_SUCCESS || raw_key == nullptr) continue;
        const Key signer(raw_key);
        // Only the pinned key was imported; the fingerprint is compared all the same, so that a key text and
        // a fingerprint that do not belong together can never pass.
        if (primary_fingerprint(signer.get()) != pinned) continue;
        // One good pinned signature is enough, even after a bad one. Any other status on a pinned
        // signature, an expired one included, gives invalid unless a later signature succeeds.
        if (status == RNP_SUCCESS) return SignatureVerdict::valid;
        verdict = SignatureVerdict::invalid;
    }
    return verdict;
}

}  // namespace clipwell
