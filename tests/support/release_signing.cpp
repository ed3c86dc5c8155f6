/*
 * Creates OpenPGP keys and detached signatures through RNP, with keys passed between calls as
 * exported text. make_signing_key and sign_detached each open their own RNP context, so no handle
 * outlives a call; sign_detached imports the secret key text again and finds the key by its
 * fingerprint. pinned_test_key reads such a key from files instead of making one.
 */
#include "release_signing.h"

#include "clipwell/extractor_update/rnp_handles.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace clipwell::testing {

namespace {

using namespace clipwell::rnp;

Output memory_output() {
    rnp_output_t output = nullptr;
    check(rnp_output_to_memory(&output, 0), "rnp_output_to_memory");
    return Output(output);
}

// The false asks RNP not to copy, so the buffer still belongs to `output`; the string takes the
// bytes before the caller releases it.
std::string bytes_of(rnp_output_t output) {
    uint8_t* data = nullptr;
    size_t size = 0;
    check(rnp_output_memory_get_buf(output, &data, &size, false), "rnp_output_memory_get_buf");
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string exported(rnp_key_handle_t key, uint32_t which) {
    const Output output = memory_output();
    check(rnp_key_export(key, output.get(), which | RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SUBKEYS),
          "rnp_key_export");
    return bytes_of(output.get());
}

std::string read_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TestSigningKey make_signing_key(const std::string& user_id) {
    // Declared first so that it is released last, after the key that lives in it. The returned
    // strings are copies, made before `key` and `owner` free theirs.
    const Ffi ffi = make_ffi();
    rnp_key_handle_t raw = nullptr;
    check(rnp_generate_key_25519(ffi.get(), user_id.c_str(), nullptr, &raw), "rnp_generate_key_25519");
    const Key key(raw);
    char* fingerprint = nullptr;
    check(rnp_key_get_fprint(key.get(), &fingerprint), "rnp_key_get_fprint");
    const std::unique_ptr<char, BufferDeleter> owner(fingerprint);
    return {exported(key.get(), RNP_KEY_EXPORT_PUBLIC), exported(key.get(), RNP_KEY_EXPORT_SECRET),
            fingerprint};
}

std::string sign_detached(const TestSigningKey& signer, std::string_view data) {
    const Ffi ffi = make_ffi();
    rnp_input_t raw_keys = nullptr;
    check(rnp_input_from_memory(&raw_keys, reinterpret_cast<const uint8_t*>(signer.secret_key.data()),
                                signer.secret_key.size(), false),
          "rnp_input_from_memory");
    const Input keys(raw_keys);
    check(rnp_import_keys(ffi.get(), keys.get(), RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS,
                          nullptr),
          "rnp_import_keys");
    rnp_key_handle_t raw_key = nullptr;
    check(rnp_locate_key(ffi.get(), "fingerprint", signer.fingerprint.c_str(), &raw_key), "rnp_locate_key");
    // A lookup that finds nothing still succeeds, with a null handle, so it needs its own test.
    if (raw_key == nullptr) throw std::runtime_error("the signing key is not in its own export");
    const Key key(raw_key);

    rnp_input_t raw_data = nullptr;
    // Like the key text above, the data is not copied and must stay alive until the signature is
    // made.
    check(rnp_input_from_memory(&raw_data, reinterpret_cast<const uint8_t*>(data.data()), data.size(), false),
          "rnp_input_from_memory");
    const Input input(raw_data);
    const Output output = memory_output();
    rnp_op_sign_t raw_op = nullptr;
    check(rnp_op_sign_detached_create(&raw_op, ffi.get(), input.get(), output.get()),
          "rnp_op_sign_detached_create");
    const Sign op(raw_op);
    check(rnp_op_sign_add_signature(op.get(), key.get(), nullptr), "rnp_op_sign_add_signature");
    // Creating the operation and adding a signer only set it up. The data is read and the
    // signature written here, so the output is taken after this call.
    check(rnp_op_sign_execute(op.get()), "rnp_op_sign_execute");
    return bytes_of(output.get());
}

// The fingerprint is used exactly as stored, so its file must not end in a newline;
// make_test_release_key writes none.
TestSigningKey pinned_test_key() {
    const std::filesystem::path directory = CLIPWELL_TEST_RELEASE_KEY_DIR;
    return {read_file_text(directory / "public.asc"), read_file_text(directory / "secret.asc"),
            read_file_text(directory / "fingerprint")};
}

}  // namespace clipwell::testing
