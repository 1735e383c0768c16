/*
 * Blends 0xRRGGBB colours and turns the font table into DPI-scaled heights.
 */
#include "theme.h"

namespace qv::tray {

uint32_t mix(uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        // Rounds each channel to the nearest value: for red 0x15 towards 0x3E at t 0.45, 62*0.45 +
        // 21*0.55 + 0.5 = 39.95, which truncates to 39 (0x27).
        auto c = static_cast<uint32_t>(static_cast<int>(cb * t + ca * (1 - t) + 0.5));
        out |= (c & 0xFF) << shift;
    }
    return out;
}

const FontSpec& fontSpec(FontId f) {
    static const FontSpec specs[FontCount] = {
        {"Segoe UI", 700, 14.5}, {"Segoe UI", 400, 11},  {"Segoe UI", 700, 11},
        {"Segoe UI", 400, 9.5},  {"Consolas", 400, 9},   {"Segoe UI", 600, 11.5},
    };
    return specs[f];
}

int32_t fontHeight(FontId f, int32_t dpi) {
    // FontTitle at 96 dpi gives 14.5*96/72 = 19.33, plus 0.5 truncates to 19, and the result is
    // -19.
    return -static_cast<int32_t>(fontSpec(f).points * dpi / 72 + 0.5);
}

}  // namespace qv::tray
