/*
 * Converts Traditional Chinese text to Simplified through one OpenCC converter, opened on first
 * use and shared by later calls. A failed opening or conversion is thrown as a runtime_error that
 * carries OpenCC's own message.
 */
#include <opencc.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "clipwell/transcription/speech_engine.h"

namespace clipwell {
namespace {

struct ConverterCloser {
    void operator()(void* converter) const { opencc_close(static_cast<opencc_t>(converter)); }
};
struct BufferFree {
    void operator()(char* text) const { opencc_convert_utf8_free(text); }
};

// Whisper writes Chinese in either script; users of this program read Simplified characters.
opencc_t converter() {
    static std::unique_ptr<void, ConverterCloser> instance;
    static std::once_flag opened;
    std::call_once(opened, [] {
        const opencc_t handle = opencc_open("t2s.json");
        // OpenCC reports a failed open as -1, not as null; stored, it would pass the null test
        // below. The once flag is spent either way, so a failed open is not repeated.
        if (handle != reinterpret_cast<opencc_t>(-1)) instance.reset(handle);
    });
    if (!instance)
        throw std::runtime_error(std::string("缺少简繁转换组件 OpenCC（t2s.json）：") + opencc_error());
    return instance.get();
}

}  // namespace

std::string to_simplified_chinese(const std::string& text) {
    if (text.empty()) return text;
    std::unique_ptr<char, BufferFree> converted(opencc_convert_utf8(converter(), text.data(), text.size()));
    if (!converted) throw std::runtime_error(std::string("简繁转换失败：") + opencc_error());
    return converted.get();
}

}  // namespace clipwell
