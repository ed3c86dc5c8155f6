/*
 * Writes a small Whisper model in the file layout whisper.cpp reads, with random weights instead
 * of trained ones. The mel filters, the vocabulary and the sizes tied to them come from a test
 * data file; the encoder and decoder tensors follow, sized by the given shape. One Writer produces
 * every record and draws from a single random generator in writing order, so adding or moving a
 * random tensor changes the weights after it. When a token is given, a scripted decoder replaces
 * the random one and makes the output predictable.
 */
#include "synthetic_whisper_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace clipwell::testing {
namespace {

// IEEE half precision, truncated; tiny magnitudes flush to zero (enough for random weights).
std::uint16_t to_half(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    // Moves the exponent from the bias of 127 to that of 15. For 1.0f the stored 127 becomes 15
    // and the fraction is 0, so the result is 0x3c00.
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    // Reached for magnitudes below 2^-14; only the sign is kept.
    if (exponent <= 0) return sign;
    // 31 is the exponent reserved for infinity, so magnitudes from 65536 upwards become infinite.
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
    return static_cast<std::uint16_t>(sign | (exponent << 10) | ((bits & 0x7fffff) >> 13));
}

// Built by listing its members in order, so the stream, the generator and the shape must stay the
// first three.
struct Writer {
    std::ofstream out;
    std::mt19937 random;
    SyntheticModelShape shape;
    std::normal_distribution<float> normal{0.0f, 0.05f};

    void i32(std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); }

    // Tensor record as whisper.cpp reads it: dims, name length, type (0 = f32, 1 = f16), shape, name, data.
    enum class Fill { random, ones, zeros };
    // `overwrite` may replace values by index after filling.
    void tensor(const std::string& name, std::vector<std::int32_t> dims, Fill fill = Fill::random,
                bool half = false, const std::function<void(std::vector<float>&)>& overwrite = {}) {
        i32(static_cast<std::int32_t>(dims.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(half ? 1 : 0);
        // Starts at 1 because it is a product: dims {3, 80, 64} give 15360 values.
        std::size_t count = 1;
        for (const auto n : dims) {
            i32(n);
            count *= static_cast<std::size_t>(n);
        }
        out.write(name.data(), static_cast<std::streamsize>(name.size()));
        std::vector<float> data(count);
        // Only random fills draw from the generator; ones and zeros leave its state as it was.
        for (auto& value : data)
            value = fill == Fill::random ? normal(random) : fill == Fill::ones ? 1.0f : 0.0f;
        // Runs before the conversion to 16 bits, so callers work with floats whichever type is
        // stored.
        if (overwrite) overwrite(data);
        if (half) {
            std::vector<std::uint16_t> halves(count);
            for (std::size_t i = 0; i < count; ++i) halves[i] = to_half(data[i]);
            out.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(count * 2));
        } else {
            out.write(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::streamsize>(count * sizeof(float)));
        }
    }
    // Matrices and convolution kernels are stored in the model's 16-bit weight type.
    void matrix(const std::string& name, std::vector<std::int32_t> dims) {
        tensor(name, std::move(dims), Fill::random, true);
    }

    // Ones and zeros make the layer normalise without any scale or shift of its own.
    void norm(const std::string& prefix) {
        tensor(prefix + ".weight", {shape.state}, Fill::ones);
        tensor(prefix + ".bias", {shape.state}, Fill::zeros);
    }

    // The key projection has no bias in Whisper, so none is written for it.
    void attention(const std::string& prefix) {
        matrix(prefix + ".query.weight", {shape.state, shape.state});
        tensor(prefix + ".query.bias", {shape.state});
        matrix(prefix + ".key.weight", {shape.state, shape.state});
        matrix(prefix + ".value.weight", {shape.state, shape.state});
        tensor(prefix + ".value.bias", {shape.state});
        matrix(prefix + ".out.weight", {shape.state, shape.state});
        tensor(prefix + ".out.bias", {shape.state});
    }

    // Dimensions are listed input first: the first matrix widens the state four times and the
    // second narrows it again. The activation between them has no weights, which is why number 1
    // is absent from the names.
    void mlp(const std::string& prefix) {
        norm(prefix + ".mlp_ln");
        matrix(prefix + ".mlp.0.weight", {shape.state, 4 * shape.state});
        tensor(prefix + ".mlp.0.bias", {4 * shape.state});
        matrix(prefix + ".mlp.2.weight", {4 * shape.state, shape.state});
        tensor(prefix + ".mlp.2.bias", {shape.state});
    }
};

// A decoder whose blocks add nothing, so the state at each step is the input token's embedding plus the
// position's. Positions before `scripted_positions` point along direction 0, later ones along direction 1;
// the chosen token's embedding points along direction 0 and the end-of-text token's along direction 1. So the
// chosen token wins at the first steps and end-of-text soon after: a short text of that token repeated.
void write_scripted_decoder(Writer& w, std::int32_t n_vocab, std::int32_t n_text_ctx, int token) {
    // The overwrites below use these numbers as row indexes, so n_vocab must be above 50257,
    // `token` must lie within the vocabulary and the state needs at least two values.
    const int end_of_text = 50257;  // multilingual vocabulary
    w.tensor(
        "decoder.positional_embedding", {w.shape.state, n_text_ctx}, Writer::Fill::zeros, false,
        [&](std::vector<float>& data) {
            // Row p starts at p times the state size. With a state of 64 and 3 scripted positions,
            // position 2 sets element 128 (direction 0) and position 3 sets element 193 (direction
            // 1).
            for (int p = 0; p < n_text_ctx; ++p)
                data[static_cast<std::size_t>(p) * w.shape.state + (p < w.shape.scripted_positions ? 0 : 1)] =
                    100.0f;
        });
    w.tensor("decoder.token_embedding.weight", {w.shape.state, n_vocab}, Writer::Fill::random, true,
             [&](std::vector<float>& data) {
                 // Whisper uses this matrix for the output scores too, so the token whose row
                 // points the same way as the state wins. 8 stands far above the random values
                 // around 0.05, yet far below the 100 of the positions, so a repeated token cannot
                 // outweigh the switch to direction 1.
                 data[static_cast<std::size_t>(token) * w.shape.state] = 8.0f;
                 data[static_cast<std::size_t>(end_of_text) * w.shape.state + 1] = 8.0f;
             });
    w.norm("decoder.ln");
    for (int i = 0; i < w.shape.text_layers; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i);
        for (const std::string& attention : {block + ".attn", block + ".cross_attn"}) {
            w.norm(attention == block + ".attn" ? block + ".attn_ln" : block + ".cross_attn_ln");
            w.matrix(attention + ".query.weight", {w.shape.state, w.shape.state});
            w.tensor(attention + ".query.bias", {w.shape.state});
            w.matrix(attention + ".key.weight", {w.shape.state, w.shape.state});
            w.matrix(attention + ".value.weight", {w.shape.state, w.shape.state});
            w.tensor(attention + ".value.bias", {w.shape.state});
            // Zero output weights and bias make the attention add nothing, whatever the random
            // query, key and value matrices produce.
            w.tensor(attention + ".out.weight", {w.shape.state, w.shape.state}, Writer::Fill::zeros, true);
            w.tensor(attention + ".out.bias", {w.shape.state}, Writer::Fill::zeros);
        }
        w.norm(block + ".mlp_ln");
        w.matrix(block + ".mlp.0.weight", {w.shape.state, 4 * w.shape.state});
        w.tensor(block + ".mlp.0.bias", {4 * w.shape.state});
        // The same holds for the feed-forward part: its last layer is zero, so the state passes
        // through unchanged.
        w.tensor(block + ".mlp.2.weight", {4 * w.shape.state, w.shape.state}, Writer::Fill::zeros, true);
        w.tensor(block + ".mlp.2.bias", {w.shape.state}, Writer::Fill::zeros);
    }
}

// The index counts 32-bit fields after the four magic bytes, so index 5 reads bytes 24 to 27. The
// caller checks the length first.
std::int32_t read_i32(const std::string& bytes, std::size_t index) {
    std::int32_t value;
    std::memcpy(&value, bytes.data() + 4 + 4 * index, sizeof value);
    return value;
}

}  // namespace

void write_synthetic_whisper_model(const std::filesystem::path& target, unsigned seed,
                                   std::optional<int> always_token, const SyntheticModelShape& shape) {
    std::ifstream in(testdata("whisper-tiny-vocab.bin"), std::ios::binary);
    const std::string vocab((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 48 bytes are the magic plus eleven 32-bit fields; the reads below and the copy from offset
    // 48 rely on that length.
    if (vocab.size() < 48 || !vocab.starts_with("lmgg"))
        throw std::runtime_error("bad whisper-tiny-vocab.bin");
    // Header: magic, then n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
    // n_text_state, n_text_head, n_text_layer, n_mels, ftype.
    const std::int32_t n_vocab = read_i32(vocab, 0);
    const std::int32_t n_audio_ctx = read_i32(vocab, 1);
    const std::int32_t n_text_ctx = read_i32(vocab, 5);
    const std::int32_t n_mels = read_i32(vocab, 9);

    Writer w{std::ofstream(target, std::ios::binary | std::ios::trunc), std::mt19937(seed), shape};
    w.out.write(vocab.data(), 4);
    // Encoder and decoder share one state size and one head count. The final 1 is the file's
    // weight type and must agree with the 16-bit matrices written below.
    for (const std::int32_t value : {n_vocab, n_audio_ctx, shape.state, shape.heads, shape.audio_layers,
                                     n_text_ctx, shape.state, shape.heads, shape.text_layers, n_mels, 1}) {
        w.i32(value);
    }
    // Mel filters and vocabulary, unchanged.
    w.out.write(vocab.data() + 48, static_cast<std::streamsize>(vocab.size() - 48));

    w.tensor("encoder.positional_embedding", {shape.state, n_audio_ctx});
    // A kernel three steps wide, taking n_mels channels in and giving the state size out.
    w.matrix("encoder.conv1.weight", {3, n_mels, shape.state});
    w.tensor("encoder.conv1.bias", {1, shape.state});
    w.matrix("encoder.conv2.weight", {3, shape.state, shape.state});
    w.tensor("encoder.conv2.bias", {1, shape.state});
    w.norm("encoder.ln_post");
    for (int i = 0; i < shape.audio_layers; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i);
        w.mlp(block);
        w.norm(block + ".attn_ln");
        w.attention(block + ".attn");
    }
    if (!always_token) {
        w.tensor("decoder.positional_embedding", {shape.state, n_text_ctx});
        w.matrix("decoder.token_embedding.weight", {shape.state, n_vocab});
        w.norm("decoder.ln");
        for (int i = 0; i < shape.text_layers; ++i) {
            const std::string block = "decoder.blocks." + std::to_string(i);
            w.mlp(block);
            w.norm(block + ".attn_ln");
            w.attention(block + ".attn");
            w.norm(block + ".cross_attn_ln");
            w.attention(block + ".cross_attn");
        }
    } else {
        write_scripted_decoder(w, n_vocab, n_text_ctx, *always_token);
    }
    // Closing flushes the buffer, and stream errors stay set, so the single check after it covers
    // every write above.
    w.out.close();
    if (!w.out) throw std::runtime_error("cannot write the synthetic model");
}

}  // namespace clipwell::testing
