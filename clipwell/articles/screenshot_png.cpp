/*
 * Turns an RGB frame into PNG bytes in memory and puts them on disk through a temporary sibling,
 * so the target name shows either its earlier content or a finished picture. Encoding runs inside
 * the save's try block: a bad frame or a libpng failure therefore removes the temporary file and
 * reaches the caller as a ClipwellError naming the picture.
 */
#include "clipwell/articles/screenshot_png_internal.h"

#include <png.h>

#include <memory>
#include <string>
#include <string_view>

#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/errors.h"
#include "clipwell/foundation/paths.h"

namespace clipwell {

namespace fs = std::filesystem;

namespace {

struct PngImageDeleter {
    void operator()(png_image* image) const { png_image_free(image); }
};

// libpng's simplified writer reports failures in the image record instead of jumping out of our frames.
std::string encode_png(const RgbFrame& frame) {
    // The buffer has to match the dimensions exactly, because libpng gets only a pointer and a
    // stride: a 2 × 2 frame needs 2 × 3 × 2 = 12 bytes.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != frame.row_bytes() * static_cast<std::size_t>(frame.height)) {
        throw std::invalid_argument("帧尺寸与像素数据不符");
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGB;
    // Speed matters more than the last few per cent of size for a screenshot that is written once.
    image.flags = PNG_IMAGE_FLAG_FAST;
    const std::unique_ptr<png_image, PngImageDeleter> owner(&image);
    // The macro gives an upper bound for the encoded size, so one write is enough; `size` goes in
    // as the capacity and comes back as the bytes used.
    std::string encoded(PNG_IMAGE_PNG_SIZE_MAX(image), '\0');
    png_alloc_size_t size = encoded.size();
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, frame.pixels.data(),
                                   static_cast<png_int_32>(frame.row_bytes()), nullptr)) {
        throw std::runtime_error(image.message);
    }
    encoded.resize(size);
    return encoded;
}

}  // namespace

void _save_png_atomic(const RgbFrame& frame, const fs::path& target) {
    const std::string name = path_to_utf8(target.filename());
    const fs::path temporary = temporary_sibling(target);
    try {
        if (!target.parent_path().empty()) fs::create_directories(target.parent_path());
        write_text_file(temporary, encode_png(frame));
        std::error_code ignored;
        if (!fs::is_regular_file(temporary) || fs::file_size(temporary, ignored) == 0) {
            throw ClipwellError("截图文件为空：" + name);
        }
        atomic_replace(temporary, target);
    } catch (const ClipwellError&) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw ClipwellError("保存截图失败：" + name + "：" + error.what(), std::current_exception());
    }
}

}  // namespace clipwell
