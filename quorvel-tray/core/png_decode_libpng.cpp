// PNG decoding for the native build (unit tests); the Windows build decodes with WIC.
#include <png.h>

#include "image.h"

namespace qv::tray {

// Decodes through libpng's simplified API into 8-bit RGBA, then premultiplies colour by alpha. For
// example, (200,100,0,128) becomes (100,50,0,128).
std::optional<Image> decodePNG(const std::string& bytes) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, bytes.data(), bytes.size())) return std::nullopt;
    pi.format = PNG_FORMAT_RGBA;
    Image img;
    img.w = static_cast<int32_t>(pi.width);
    img.h = static_cast<int32_t>(pi.height);
    img.rgba.resize(PNG_IMAGE_SIZE(pi));
    // The buffer was sized by PNG_IMAGE_SIZE for RGBA, so a zero row stride packs the rows
    // tightly.
    if (!png_image_finish_read(&pi, nullptr, img.rgba.data(), 0, nullptr)) {
        png_image_free(&pi);
        return std::nullopt;
    }
    for (size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
        unsigned a = img.rgba[i + 3];
        for (int c = 0; c < 3; ++c) img.rgba[i + c] = static_cast<uint8_t>(img.rgba[i + c] * a / 255);
    }
    return img;
}

}  // namespace qv::tray
