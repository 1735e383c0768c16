/*
 * Tests the image helpers: the approximate bilinear scaler in both its vector and portable forms,
 * the JPEG encoder, and kitScreen, which captures displays through a ScreenKit. Img is a tightly
 * packed four-byte-per-pixel buffer whose view has stride w*4. reference computes exact bilinear
 * values for comparison, and decode reads JPEGs back with turbojpeg. FakeScreenKit records every
 * rectangle it is asked to capture and hands back a zeroed image of that size.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <random>

#include "core/image.h"
#include "devices/kit_screen.h"

namespace qv {
namespace {

struct Img {
  int w, h;
  std::vector<uint8_t> px;
  Img(int w, int h) : w(w), h(h), px(static_cast<size_t>(w * h * 4)) {}
  uint8_t* at(int x, int y) { return &px[static_cast<size_t>((y * w + x) * 4)]; }
  ImageView view() const { return {px.data(), w, h, w * 4}; }
};

// Textbook bilinear with pixel centres aligned and edges clamped, in floating point.
double reference(const Img& s, int dw, int dh, int x, int y, int c) {
  // Maps a destination pixel centre into source coordinates, clamps it to [0, len-1] and splits it
  // into two neighbour indices and a fraction. For example, at 5→13 wide, x 0 gives 0.5*5/13-0.5 ≈
  // -0.31, which is clamped to 0.
  auto sample = [&](double pos, int len, int& i0, int& i1, double& f) {
    pos = std::clamp(pos, 0.0, double(len - 1));
    i0 = int(pos);
    i1 = std::min(i0 + 1, len - 1);
    f = pos - i0;
  };
  int x0, x1, y0, y1;
  double fx, fy;
  sample((x + 0.5) * s.w / dw - 0.5, s.w, x0, x1, fx);
  sample((y + 0.5) * s.h / dh - 0.5, s.h, y0, y1, fy);
  auto p = [&](int xx, int yy) { return double(s.px[size_t((yy * s.w + xx) * 4 + c)]); };
  double top = p(x0, y0) * (1 - fx) + p(x1, y0) * fx;
  double bot = p(x0, y1) * (1 - fx) + p(x1, y1) * fx;
  return top * (1 - fy) + bot * fy;
}

TEST(Scaler, CloseToTrueBilinearOnNoiseAndSizes) {
  std::mt19937 rng(7);
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{1920, 1080, 1440, 810}, {97, 61, 19, 12}, {5, 3, 13, 7}, {64, 64, 64, 64}, {33, 1, 7, 1}};
  for (const auto& z : sizes) {
    Img src(z.sw, z.sh);
    for (auto& b : src.px) b = static_cast<uint8_t>(rng());
    // Both the vector path and the portable one.
    for (auto scale : {&scaleApproxBilinear, &scaleApproxBilinearPortable}) {
      // Eight extra bytes of 0xAB act as a guard, checked after scaling to catch writes past the
      // image.
      std::vector<uint8_t> dst(static_cast<size_t>(z.dw * z.dh * 4) + 8, 0xAB);
      scale(src.view(), dst.data(), z.dw, z.dh, z.dw * 4);
      double worst = 0;
      // Checks at most about 50 rows per size, but every column and channel, against a tolerance
      // of 2.5.
      for (int y = 0; y < z.dh; y += std::max(1, z.dh / 50))
        for (int x = 0; x < z.dw; ++x)
          for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(dst[size_t((y * z.dw + x) * 4 + c)] -
                                             reference(src, z.dw, z.dh, x, y, c)));
      EXPECT_LE(worst, 2.5) << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
      EXPECT_EQ(dst[dst.size() - 1], 0xAB) << "wrote past the end";
    }
  }
}

TEST(Scaler, FlatColourStaysExactAndRowsHonourStride) {
  Img src(300, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      auto* p = src.at(x, y);
      p[0] = 10, p[1] = 200, p[2] = 255, p[3] = 0;
    }
  // Twelve bytes of padding per row; the first padding byte must keep its fill value of 7.
  int dw = 225, dh = 150, stride = dw * 4 + 12;
  std::vector<uint8_t> dst(static_cast<size_t>(stride * dh), 7);
  scaleApproxBilinear(src.view(), dst.data(), dw, dh, stride);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      const auto* p = &dst[size_t(y * stride + x * 4)];
      ASSERT_EQ(p[0], 10);
      ASSERT_EQ(p[1], 200);
      ASSERT_EQ(p[2], 255);
    }
    EXPECT_EQ(dst[size_t(y * stride + dw * 4)], 7) << "row padding untouched";
  }
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};
// On a header failure w and h stay 0; on a decode failure rgb is cleared, which callers check.
Decoded decode(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub, cs;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
    d.rgb.resize(size_t(d.w * d.h * 3));
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0) != 0)
      d.rgb.clear();
  }
  tjDestroy(h);
  return d;
}

TEST(Jpeg, EncodesBgrxAtTheAskedQuality) {
  Img img(160, 90);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      auto* p = img.at(x, y);
      // Pixels are in B, G, R, X order, so the decoded RGB comes back reversed.
      p[0] = 30, p[1] = 120, p[2] = 220, p[3] = 0;  // B, G, R
    }
  auto low = encodeJpeg(img.view(), 20);
  ASSERT_TRUE(low.has_value());
  auto d = decode(*low);
  EXPECT_EQ(d.w, 160);
  EXPECT_EQ(d.h, 90);
  ASSERT_FALSE(d.rgb.empty());
  EXPECT_NEAR(d.rgb[0], 220, 8);  // R; quality 20 quantises even flat colour
  EXPECT_NEAR(d.rgb[1], 120, 8);
  EXPECT_NEAR(d.rgb[2], 30, 8);
  // Quality shows in the size of detailed content.
  std::mt19937 rng(1);
  for (auto& b : img.px) b = static_cast<uint8_t>(rng());
  // Random noise makes the size depend on quality; an empty view produces no image.
  EXPECT_LT(encodeJpeg(img.view(), 20)->size(), encodeJpeg(img.view(), 90)->size());
  EXPECT_FALSE(encodeJpeg(ImageView{}, 50).has_value());
}

// A capture kit over a generated desktop.
class FakeScreenKit : public ScreenKit {
 public:
  std::vector<DisplayInfo> bounds;
  std::pair<int64_t, int64_t> main{800, 600};
  std::vector<DisplayInfo> captured;
  std::vector<DisplayInfo> displayBounds() override { return bounds; }
  std::pair<int64_t, int64_t> mainSize() override { return main; }
  std::expected<void, std::string> capture(const DisplayInfo& r,
                                           const std::function<void(const ImageView&)>& use) override {
    captured.push_back(r);
    // Rectangles wider than 4000 fail, to drive the capture error path.
    if (r.W > 4000) return std::unexpected("too big");
    Img img(int(r.W), int(r.H));
    use(img.view());
    return {};
  }
};

// Capture takes a display index, a scale percentage and a quality. With no bounds the main size
// stands in as display 0, and index 3 falls back to it: 50% of 800x600 is 400x300.
TEST(KitScreen, DisplayChoiceScalingAndFallbacks) {
  auto kit = std::make_shared<FakeScreenKit>();
  kitScreen scr(kit);
  EXPECT_TRUE(scr.Available());
  EXPECT_EQ(scr.Displays(), (std::vector<DisplayInfo>{{0, 0, 800, 600}})) << "no displays: main size";
  auto f = scr.Capture(3, 50, 55);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(kit->captured.back(), (DisplayInfo{0, 0, 800, 600}));
  EXPECT_EQ(f->w, 400);
  EXPECT_EQ(decode(f->jpeg).h, 300);

  kit->bounds = {{0, 0, 1920, 1080}, {1920, 0, 0, 1024}, {-1280, 0, 1280, 1024}};
  // Displays drops the zero-width entry, but Capture indexes the unfiltered list: index 2 is the
  // display at -1280, and index 1 is the empty one, which fails.
  EXPECT_EQ(scr.Displays(), (std::vector<DisplayInfo>{{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}}))
      << "empty displays are left out";
  f = scr.Capture(0, 75, 55);
  EXPECT_EQ(decode(f->jpeg).w, 1440);
  EXPECT_EQ(decode(f->jpeg).h, 810);
  f = scr.Capture(2, 100, 55);
  EXPECT_EQ(kit->captured.back(), (DisplayInfo{-1280, 0, 1280, 1024}));
  EXPECT_EQ(f->w, 1280);
  EXPECT_EQ(decode(f->jpeg).h, 1024);
  scr.Capture(-1, 75, 55);
  EXPECT_EQ(kit->captured.back(), (DisplayInfo{0, 0, 1920, 1080})) << "out of range: display 0";
  EXPECT_FALSE(scr.Capture(1, 75, 55).has_value()) << "a display without area";

  kit->bounds = {{0, 0, 5000, 100}};
  EXPECT_EQ(scr.Capture(0, 75, 55).error(), "too big");
}

// Percentages truncate: 99% of 1920x1080 is 1900.8x1069.2, giving 1900x1069, and 33% of 1366x768
// gives 450x253. A 4x4 image stays 4x4 at 20%.
TEST(KitScreen, ScaledSizeTable) {
  struct Case {
    int64_t w, h, scale, ww, wh;
  } cases[] = {{1920, 1080, 75, 1440, 810}, {1920, 1080, 100, 1920, 1080}, {1920, 1080, 99, 1900, 1069},
               {1920, 1080, 20, 384, 216},  {4, 4, 20, 4, 4},              {1366, 768, 33, 450, 253}};
  for (const auto& c : cases)
    EXPECT_EQ(scaledSize(c.w, c.h, c.scale), (std::pair<int64_t, int64_t>{c.ww, c.wh})) << c.scale;
}

}  // namespace
}  // namespace qv
