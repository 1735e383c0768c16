#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol.h"

namespace qv::tray {

// 8-bit RGBA, colour channels premultiplied by alpha, rows top to bottom.
struct Image {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// 4 bytes per pixel in the order blue, green, red, alpha, rows top to bottom; ready for a DIB.
struct Pixels {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
};

// PNG bytes to a premultiplied image; one implementation per platform.
std::optional<Image> decodePNG(const std::string& bytes);
// Reads a file (UTF-8 path) and decodes it; none for a missing file or bad data.
std::optional<Image> loadPNGFile(const std::string& path);

// Icon sizes.
int32_t trayIconPx(int32_t dpi);
int32_t pickSource(int32_t size);
std::optional<uint32_t> dotColour(Status s);

Image resizeBox(const Image& src, int32_t size);
void drawDot(Image& img, uint32_t rgb);
// The icon's colour bitmap. Windows wants straight (not premultiplied) alpha in an icon's colour
// bitmap and premultiplies it itself, so the premultiplied image is converted back here.
Pixels iconBGRA(const Image& img);

}  // namespace qv::tray
