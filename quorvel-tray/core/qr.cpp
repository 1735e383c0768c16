/*
 * Produces square BGRA bitmaps for the pairing QR code. The bitmap comes either from encoding text
 * with libqrencode or from subsampling the agent's saved PNG, sized against a pixel limit by
 * whole-pixel steps. Unset pixels start opaque white.
 */
#include "qr.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace qv::tray {

std::optional<Pixels> makeQR(std::string_view text, int32_t limit) {
    std::string s(text);
    // QRcode_encodeString takes a C string, so empty text and text with an embedded NUL are
    // rejected.
    if (s.empty() || s.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(s.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return std::nullopt;
    const int32_t sym = code->width, quiet = 4, n = sym + 2 * quiet;
    if (n <= 0) return std::nullopt;
    // Example: a 21-module symbol gives n = 29, and a limit of 180 gives scale 6 and side 174. A
    // limit below n still uses scale 1, so the side exceeds the limit.
    int32_t scale = limit / n;
    if (scale < 1) scale = 1;
    const int32_t side = n * scale;
    Pixels px;
    px.width = px.height = side;
    px.bgra.assign(static_cast<size_t>(side) * side * 4, 255);
    for (int32_t y = 0; y < side; ++y) {
        int32_t my = y / scale - quiet;
        for (int32_t x = 0; x < side; ++x) {
            int32_t mx = x / scale - quiet;
            // libqrencode marks dark modules in the low bit; cells in the quiet zone stay white.
            bool dark = mx >= 0 && my >= 0 && mx < sym && my < sym && (code->data[my * sym + mx] & 1);
            if (dark) {
                uint8_t* p = &px.bgra[static_cast<size_t>((y * side + x) * 4)];
                p[0] = p[1] = p[2] = 0;
            }
        }
    }
    return px;
}

int32_t pngStep(int32_t w, int32_t limit) {
    int32_t s = 1;
    while (w / (s + 1) >= limit) ++s;
    return s;
}

std::optional<Pixels> qrFromImage(const Image& img, int32_t limit) {
    const int32_t w = img.w;
    if (w <= 0) return std::nullopt;
    // The side comes from the width alone; rows beyond the image height are handled below.
    const int32_t s = pngStep(w, limit), side = w / s;
    Pixels px;
    px.width = px.height = side;
    px.bgra.assign(static_cast<size_t>(side) * side * 4, 255);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            int32_t sx = x * s, sy = y * s;
            uint8_t* p = &px.bgra[static_cast<size_t>((y * side + x) * 4)];
            if (sy >= img.h) {  // a wider than tall image: rows past its end stay white
                continue;
            }
            const uint8_t* q = &img.rgba[static_cast<size_t>((sy * img.w + sx) * 4)];
            // RGBA source bytes are swapped into BGRA order, and alpha is forced opaque.
            p[0] = q[2];
            p[1] = q[1];
            p[2] = q[0];
            p[3] = 255;
        }
    return px;
}

std::optional<Pixels> makeQRFromPNG(const std::string& path, int32_t limit) {
    auto img = loadPNGFile(path);
    if (!img) return std::nullopt;
    return qrFromImage(*img, limit);
}

}  // namespace qv::tray
