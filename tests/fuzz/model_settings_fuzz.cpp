// The window's model settings file, edited by hand or left by an older version: read, written again and
// read back to the same settings; a refusal never quotes the file, which holds the key.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "apps/desktop/model_settings.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/json_io.h"
#include "fuzz_input.h"

namespace {

// The file's key when it is long and plain enough to be told apart from the words of any message.
std::optional<std::string> key_in(const std::string& text) {
    try {
        const clipwell::Json record = clipwell::parse_json_limited(text);
        const auto key = record.at("api_key").get<std::string>();
        const bool plain = std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7f; });
        if (key.size() >= 16 && plain) return key;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace clipwell::desktop;
    const std::string text = clipwell::fuzz::input_text(data, size);
    // A short path: the messages then hold no run of 16 ASCII characters that a key could match by chance.
    const std::filesystem::path path = "p";
    ModelSettings settings;
    try {
        settings = parse_model_settings(text, path);
    } catch (const clipwell::ClipwellError& error) {
        if (const auto key = key_in(text); key && std::string(error.what()).find(*key) != std::string::npos)
            std::abort();
        return 0;
    }
    if (!(parse_model_settings(model_settings_json_text(settings), path) == settings)) std::abort();
    return 0;
}
