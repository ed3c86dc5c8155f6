/*
 * Computes SHA-256 through OpenSSL, in one call for data in memory and incrementally for files;
 * both paths end in lower_hex, so their results compare as plain strings.
 */
#include "clipwell/foundation/digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace clipwell {

namespace {

// Lets unique_ptr release the context on every way out, exceptions included.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

std::string lower_hex(const unsigned char* bytes, unsigned int length) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, and two digits even for small bytes: 0x0a becomes "0a", so 32 bytes
        // give 64 digits.
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return lower_hex(digest, length);
}

std::string file_sha256_hex(const std::filesystem::path& path) {
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and fails the stream, yet its bytes count: a 1.5 MiB
        // file arrives as 1048576 and then 524288 bytes.
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return lower_hex(digest, length);
}

}  // namespace clipwell
