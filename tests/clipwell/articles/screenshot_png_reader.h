#pragma once

#include <png.h>

#include <filesystem>
#include <stdexcept>

#include "clipwell/articles/rgb_frame.h"

namespace clipwell::testing {

// The pixels of an 8-bit RGB PNG file, read with libpng's own reader.
inline clipwell::RgbFrame read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(image.message);
    image.format = PNG_FORMAT_RGB;
    clipwell::RgbFrame frame{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    frame.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
        throw std::runtime_error(image.message);
    }
    return frame;
}

}  // namespace clipwell::testing
