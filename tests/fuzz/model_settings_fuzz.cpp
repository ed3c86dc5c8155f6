// The window's model settings file, edited by hand or left by an older version: read, written again and
// read back to the same settings; a refusal never quotes the file, which holds the key.
#include <cstdlib>

#include "apps/desktop/model_settings.h"
#include "clipwell/foundation/errors.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace clipwell::desktop;
    const std::string text = clipwell::fuzz::input_text(data, size);
    ModelSettings settings;
    try {
        settings = parse_model_settings(text, "model-settings.json");
    } catch (const clipwell::ClipwellError& error) {
        // Long enough not to be a word of the message itself.
        if (text.size() >= 24 && std::string(error.what()).find(text) != std::string::npos) std::abort();
        return 0;
    }
    if (!(parse_model_settings(model_settings_json_text(settings), "model-settings.json") == settings))
        std::abort();
    return 0;
}
