/*
 * Prepares tray icon images: loads a PNG file into a premultiplied RGBA image, chooses icon and
 * source sizes from the screen DPI, box-scales a source to a size, paints a status dot near one
 * corner, and converts the result to the BGRA layout an icon bitmap takes. drawDot expects a
 * square image, and iconBGRA expects the premultiplied data the other steps produce.
 */
#include "image.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv::tray {

std::optional<Image> loadPNGFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // The bytes go through u8string so the path is read as UTF-8, keeping non-ASCII folder names
    // intact.
    std::filesystem::path p(std::u8string(path.begin(), path.end()));
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodePNG(bytes);
}

int32_t trayIconPx(int32_t dpi) {
    // Scales the 16-pixel base by DPI/96 and rounds up to a standard size: dpi 96 gives 16, 120
    // gives 20 and so 24, 192 gives 32; anything above 48 px, i.e. dpi above 288, gets 64.
    int32_t px = dpi * 16 / 96;
    for (int32_t s : {16, 24, 32, 48})
        if (px <= s) return s;
    return 64;
}

int32_t pickSource(int32_t size) {
    // Smallest source size not below the request, e.g. 20 gives 24; requests above 64 get 64,
    // which resizeBox then scales up.
    for (int32_t s : {16, 24, 32, 48, 64})
        if (s >= size) return s;
    return 64;
}

std::optional<uint32_t> dotColour(Status s) {
    switch (s) {
    case StatusStarting: return 0x9DAE50;
    case StatusWaiting: return 0xBDCE74;
    case StatusPaired: return 0xB095B3;
    // Idle and any other status get no dot.
    default: return std::nullopt;
    }
}

Image resizeBox(const Image& src, int32_t size) {
    Image out;
    out.w = out.h = size;
    out.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
    // Each output pixel averages the source block it covers, e.g. 64 to 24: output row 1 spans
    // source rows 2 to 4. The block is at least one pixel, so enlarging repeats source pixels.
    const int64_t sw = src.w, sh = src.h;
    for (int32_t y = 0; y < size; ++y) {
        int64_t y0 = y * sh / size, y1 = std::max<int64_t>((y + 1) * sh / size, y0 + 1);
        for (int32_t x = 0; x < size; ++x) {
            int64_t x0 = x * sw / size, x1 = std::max<int64_t>((x + 1) * sw / size, x0 + 1);
            uint64_t sum[4] = {0, 0, 0, 0};
            int64_t n = 0;
            for (int64_t sy = y0; sy < y1 && sy < sh; ++sy)
                for (int64_t sx = x0; sx < x1 && sx < sw; ++sx, ++n)
                    for (int c = 0; c < 4; ++c) sum[c] += src.rgba[static_cast<size_t>((sy * sw + sx) * 4 + c)];
            for (int c = 0; c < 4; ++c)
                out.rgba[static_cast<size_t>((y * size + x) * 4 + c)] =
                    static_cast<uint8_t>(n ? sum[c] / static_cast<uint64_t>(n) : 0);
        }
    }
    return out;
}

void drawDot(Image& img, uint32_t rgb) {
    // Dot radius is 22% of the width, centred so its edge sits one pixel in from the right and
    // bottom; a ring 5% of the width wider is painted near-black. For s=32, r is about 7.0 and the
    // outline reaches about 8.6. Width is used on both axes.
    const double s = img.w, r = 0.22 * s, c = s - r - 1, R = r + 0.05 * s;
    for (int32_t y = 0; y < img.h; ++y)
        for (int32_t x = 0; x < img.w; ++x) {
            double dx = x + 0.5 - c, dy = y + 0.5 - c, d2 = dx * dx + dy * dy;
            uint32_t col;
            if (d2 <= r * r) col = rgb;
            else if (d2 <= R * R) col = (6u << 16) | (6u << 8) | 10u;
            else continue;
            uint8_t* p = &img.rgba[static_cast<size_t>((y * img.w + x) * 4)];
            p[0] = static_cast<uint8_t>(col >> 16);
            p[1] = static_cast<uint8_t>(col >> 8);
            p[2] = static_cast<uint8_t>(col);
            // Fully opaque, so premultiplied and straight values coincide on the dot.
            p[3] = 255;
        }
}

Pixels iconBGRA(const Image& img) {
    Pixels px;
    px.width = img.w;
    px.height = img.h;
    px.bgra.resize(img.rgba.size());
    // Swaps red and blue while converting each pixel.
    for (size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
        unsigned a = img.rgba[i + 3];
        // Undoes premultiplication as c*255/a capped at 255, e.g. c=64 with a=128 gives 127; a=0
        // gives black since no colour remains.
        auto straight = [a](unsigned c) -> uint8_t { return a ? static_cast<uint8_t>(std::min(255u, c * 255 / a)) : 0; };
        px.bgra[i + 0] = straight(img.rgba[i + 2]);
        px.bgra[i + 1] = straight(img.rgba[i + 1]);
        px.bgra[i + 2] = straight(img.rgba[i + 0]);
        px.bgra[i + 3] = static_cast<uint8_t>(a);
    }
    return px;
}

}  // namespace qv::tray
