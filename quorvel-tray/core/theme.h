#pragma once
#include <cstdint>

namespace qv::tray {

// Colours as 0xRRGGBB.
inline constexpr uint32_t colBg = 0x0E0E13;
inline constexpr uint32_t colLine = 0x24242B;
inline constexpr uint32_t colText = 0xE9EAE2;
inline constexpr uint32_t colMuted = 0x7D7E76;
inline constexpr uint32_t colDim = 0x54554F;
inline constexpr uint32_t colCard = 0x15151C;
inline constexpr uint32_t colCardHover = 0x1D1D25;
inline constexpr uint32_t colAccentDeep = 0x3E4618;
inline constexpr uint32_t colAccentEdge = 0x59642A;
inline constexpr uint32_t colAccent = 0xBDCE74;
inline constexpr uint32_t colAccentMid = 0x9DAE50;
inline constexpr uint32_t colStatus = 0xB6B7AD;
inline constexpr uint32_t colPaired = 0xB095B3;
inline constexpr uint32_t colError = 0xD88B8B;
inline constexpr uint32_t colQRPaired = 0xCFD0C9;
inline constexpr uint32_t colOnAccent = 0xEEF0E2;
inline constexpr uint32_t colWhite = 0xFFFFFF;

// Blend a towards b channel by channel; t = 0 gives a, t = 1 gives b.
uint32_t mix(uint32_t a, uint32_t b, double t);

// 0xRRGGBB to GDI's 0x00BBGGRR.
constexpr uint32_t toColorRef(uint32_t rgb) {
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// A length at 96 dpi scaled to dpi (integer division, one term at a time).
constexpr int32_t dp(int32_t v, int32_t dpi) { return v * dpi / 96; }

enum FontId { FontTitle, FontBody, FontBodyB, FontSmall, FontMono, FontButton, FontCount };

struct FontSpec {
    const char* face;
    int weight;
    double points;
};
const FontSpec& fontSpec(FontId f);
// LOGFONT height for the font at dpi: -int(points * dpi / 72 + 0.5).
int32_t fontHeight(FontId f, int32_t dpi);

// DrawTextW formats.
inline constexpr unsigned fmtSingle = 0x820;
inline constexpr unsigned fmtSingleEllipsis = 0x8820;
inline constexpr unsigned fmtWrapCentre = 0x811;
inline constexpr unsigned fmtWrap = 0x810;
inline constexpr unsigned fmtCentre = 0x801;
inline constexpr unsigned fmtSingleCentre = 0x821;
inline constexpr unsigned fmtSingleCentreEllipsis = 0x8821;
inline constexpr unsigned fmtButton = 0x825;
inline constexpr unsigned fmtLink = 0x8824;

}  // namespace qv::tray
