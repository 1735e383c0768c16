#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "image.h"

namespace qv::tray {

// QR code (level M, smallest version, 4-module quiet zone) scaled by whole pixels to at most limit.
std::optional<Pixels> makeQR(std::string_view text, int32_t limit);

// The smallest step s >= 1 with w / (s + 1) below the limit.
int32_t pngStep(int32_t w, int32_t limit);
// The agent's saved QR image reduced by a whole step (the image is taken as a square of its width).
std::optional<Pixels> qrFromImage(const Image& img, int32_t limit);
std::optional<Pixels> makeQRFromPNG(const std::string& path, int32_t limit);

}  // namespace qv::tray
