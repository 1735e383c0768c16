#include <gtest/gtest.h>

#include "image.h"
#include "qr.h"

using namespace qv::tray;

namespace {

bool darkAt(const Pixels& p, int x, int y) { return p.bgra[static_cast<size_t>((y * p.width + x) * 4)] == 0; }

// 30 bytes of lower-case text: version 3 at level M, 29 modules plus the quiet zone.
const char* kV3 = "https://example.com/abcdefghij";

}  // namespace

TEST(QR, WholePixelScaling) {
    struct Case {
        int32_t limit, side;
    };
    for (auto c : {Case{196, 185}, Case{294, 259}, Case{37, 37}, Case{20, 37}, Case{74, 74}}) {
        auto px = makeQR(kV3, c.limit);
        ASSERT_TRUE(px) << c.limit;
        EXPECT_EQ(px->width, c.side) << c.limit;
        EXPECT_EQ(px->height, c.side);
        EXPECT_EQ(px->bgra.size(), size_t(c.side) * c.side * 4);
    }
}

TEST(QR, ModulesAreSolidBlocksWithQuietZoneAndFinder) {
    auto px = makeQR(kV3, 196);
    ASSERT_TRUE(px);
    const int s = 5;
    // quiet zone: the first 4 modules are light
    for (int i = 0; i < 4 * s; ++i) EXPECT_FALSE(darkAt(*px, i, i));
    // finder pattern: dark ring at module 4, light ring at 5, dark core at 6..8
    EXPECT_TRUE(darkAt(*px, 4 * s, 4 * s));
    EXPECT_TRUE(darkAt(*px, 10 * s + 4, 4 * s));
    EXPECT_FALSE(darkAt(*px, 5 * s, 5 * s));
    EXPECT_TRUE(darkAt(*px, 7 * s + 2, 7 * s + 2));
    // every module is a uniform s x s block, alpha always opaque
    for (int y = 0; y < px->height; ++y)
        for (int x = 0; x < px->width; ++x) {
            ASSERT_EQ(darkAt(*px, x, y), darkAt(*px, x / s * s, y / s * s));
            ASSERT_EQ(px->bgra[size_t((y * px->width + x) * 4 + 3)], 255);
        }
}

TEST(QR, TooLongTextGivesNone) {
    EXPECT_FALSE(makeQR(std::string(4000, 'x'), 196));
    EXPECT_FALSE(makeQR("", 196));
}

TEST(QRFromPNG, StepRule) {
    EXPECT_EQ(pngStep(300, 196), 1);
    EXPECT_EQ(pngStep(300, 100), 3);
    EXPECT_EQ(pngStep(150, 196), 1);
    EXPECT_EQ(pngStep(400, 196), 2);  // 200 is not below 196, 133 is
    EXPECT_EQ(pngStep(392, 196), 2);
}

TEST(QRFromPNG, SamplesEveryStepPixel) {
    Image img;
    img.w = img.h = 300;
    img.rgba.resize(300 * 300 * 4);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            uint8_t* p = &img.rgba[size_t((y * 300 + x) * 4)];
            p[0] = uint8_t(x);  // red follows the column
            p[1] = uint8_t(y);  // green the row
            p[2] = 7;
            p[3] = 255;
        }
    auto same = qrFromImage(img, 196);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 300);
    auto small = qrFromImage(img, 100);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 100);
    const uint8_t* p = &small->bgra[size_t((10 * 100 + 20) * 4)];
    EXPECT_EQ(p[2], 60);  // red of column 20 * 3
    EXPECT_EQ(p[1], 30);  // green of row 10 * 3
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[3], 255);
}

TEST(QRFromPNG, FileCases) {
    EXPECT_FALSE(makeQRFromPNG("", 196));
    EXPECT_FALSE(makeQRFromPNG("/nonexistent/quorvel-qr.png", 196));
    auto px = makeQRFromPNG(QV_TRAY_ASSETS "/icon-64.png", 30);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, 32);  // 64 / 2; 64 / 3 = 21 is below 30
}

TEST(Icon, SizePerDpi) {
    const std::pair<int, int> cases[] = {{96, 16}, {120, 24}, {144, 24}, {168, 32}, {192, 32},
                                         {240, 48}, {288, 48}, {384, 64}, {480, 64}};
    for (auto [dpi, px] : cases) EXPECT_EQ(trayIconPx(dpi), px) << dpi;
    EXPECT_EQ(pickSource(16), 16);
    EXPECT_EQ(pickSource(20), 24);
    EXPECT_EQ(pickSource(100), 64);
}

TEST(Icon, DotGeometryAt16) {
    Image img;
    img.w = img.h = 16;
    img.rgba.assign(16 * 16 * 4, 0);
    drawDot(img, 0xBDCE74);
    auto px = [&](int x, int y) { return &img.rgba[size_t((y * 16 + x) * 4)]; };
    // centre 11.48, radius 3.52, outline to 4.32
    EXPECT_EQ(px(11, 11)[0], 0xBD);
    EXPECT_EQ(px(11, 11)[3], 255);
    EXPECT_EQ(px(14, 11)[0], 0xBD);  // d = 3.02
    EXPECT_EQ(px(15, 11)[0], 6);     // d = 4.02: outline
    EXPECT_EQ(px(15, 11)[2], 10);
    EXPECT_EQ(px(15, 15)[3], 0);     // corner d = 5.69: untouched
    EXPECT_EQ(px(7, 11)[0], 6);      // d = 3.98: outline on the left side too
    EXPECT_EQ(px(6, 11)[3], 0);      // d = 4.98: untouched
    int dot = 0, ring = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (px(x, y)[3] == 0) continue;
            (px(x, y)[0] == 0xBD ? dot : ring)++;
            EXPECT_GE(x, 7);  // bottom-right corner only
            EXPECT_GE(y, 7);
        }
    EXPECT_EQ(dot, 37);
    EXPECT_EQ(ring, 24);
}

TEST(Icon, BoxResizeAndStraightAlpha) {
    Image img;
    img.w = img.h = 4;
    img.rgba.assign(4 * 4 * 4, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = &img.rgba[size_t((y * 4 + x) * 4)];
            p[0] = 200;
            p[3] = 200;
        }
    Image half = resizeBox(img, 2);
    EXPECT_EQ(half.rgba[0], 200);
    EXPECT_EQ(half.rgba[3], 200);
    EXPECT_EQ(half.rgba[4 + 3], 0);
    Image q = resizeBox(img, 1);
    EXPECT_EQ(q.rgba[0], 50);
    EXPECT_EQ(q.rgba[3], 50);
    // premultiplied red 50 at alpha 50 is full red for the icon's colour bitmap (BGRA)
    Pixels px = iconBGRA(q);
    EXPECT_EQ(px.bgra[2], 255);
    EXPECT_EQ(px.bgra[0], 0);
    EXPECT_EQ(px.bgra[3], 50);
}

TEST(Icon, EmbeddedAssetsDecode) {
    for (int s : {16, 24, 32, 48, 64}) {
        auto img = loadPNGFile(std::string(QV_TRAY_ASSETS) + "/icon-" + std::to_string(s) + ".png");
        ASSERT_TRUE(img) << s;
        EXPECT_EQ(img->w, s);
        EXPECT_EQ(img->h, s);
    }
}
