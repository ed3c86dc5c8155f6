#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

// Owners of RNP's handles, for the release check and for the tests that sign releases with a key of their
// own.
namespace clipwell::rnp {

struct FfiDeleter {
    void operator()(rnp_ffi_t ffi) const { rnp_ffi_destroy(ffi); }
};
struct InputDeleter {
    void operator()(rnp_input_t input) const { rnp_input_destroy(input); }
};
struct OutputDeleter {
    void operator()(rnp_output_t output) const { rnp_output_destroy(output); }
};
struct VerifyDeleter {
    void operator()(rnp_op_verify_t op) const { rnp_op_verify_destroy(op); }
};
struct SignDeleter {
    void operator()(rnp_op_sign_t op) const { rnp_op_sign_destroy(op); }
};
struct KeyDeleter {
    void operator()(rnp_key_handle_t key) const { rnp_key_handle_destroy(key); }
};
struct BufferDeleter {
    void operator()(char* text) const { rnp_buffer_destroy(text); }
};
using Ffi = std::unique_ptr<std::remove_pointer_t<rnp_ffi_t>, FfiDeleter>;
using Input = std::unique_ptr<std::remove_pointer_t<rnp_input_t>, InputDeleter>;
using Output = std::unique_ptr<std::remove_pointer_t<rnp_output_t>, OutputDeleter>;
using Verify = std::unique_ptr<std::remove_pointer_t<rnp_op_verify_t>, VerifyDeleter>;
using Sign = std::unique_ptr<std::remove_pointer_t<rnp_op_sign_t>, SignDeleter>;
using Key = std::unique_ptr<std::remove_pointer_t<rnp_key_handle_t>, KeyDeleter>;
using Buffer = std::unique_ptr<char, BufferDeleter>;

inline void check(rnp_result_t result, const char* what) {
    if (result != RNP_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + rnp_result_to_string(result));
}

// A context with GnuPG's keyring formats, which the armoured keys of releases are read into.
inline Ffi make_ffi() {
    rnp_ffi_t ffi = nullptr;
    check(rnp_ffi_create(&ffi, "GPG", "GPG"), "rnp_ffi_create");
    return Ffi(ffi);
}

}  // namespace clipwell::rnp
