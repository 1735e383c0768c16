/*
 * Turns a capture kit's display bounds and pixels into numbered displays and JPEG frames: Capture
 * picks a rectangle, has the kit capture it, then scales and encodes the pixels at the requested
 * quality.
 */
#include "devices/kit_screen.h"

namespace qv {

std::pair<int64_t, int64_t> scaledSize(int64_t w, int64_t h, int64_t scale) {
  // Example: 1920 x 1080 at 75 % gives 1440 x 810; at 0 % both sides fall to 0 and the full size
  // is kept.
  if (scale > 99) return {w, h};
  int64_t sw = w * scale / 100, sh = h * scale / 100;
  if (sw < 1 || sh < 1) return {w, h};
  return {sw, sh};
}

std::vector<DisplayInfo> kitScreen::Displays() {
  std::vector<DisplayInfo> list;
  for (const auto& d : kit->displayBounds())
    if (d.W > 0 && d.H > 0) list.push_back(d);
  // When no display has area, the main size at the origin stands in as display 0.
  if (list.empty()) {
    auto [w, h] = kit->mainSize();
    list.push_back({0, 0, w, h});
  }
  return list;
}

std::expected<CapturedFrame, std::string> kitScreen::Capture(int64_t display, int64_t scale,
                                                             int64_t quality) {
  auto bounds = kit->displayBounds();
  DisplayInfo rect;
  if (bounds.empty()) {
    auto [w, h] = kit->mainSize();
    rect = {0, 0, w, h};
  } else {
    // An index outside the kit's list falls back to display 0.
    if (display < 0 || display >= static_cast<int64_t>(bounds.size())) display = 0;
    rect = bounds[static_cast<size_t>(display)];
  }
  if (rect.W < 1 || rect.H < 1) return std::unexpected("display has no area");

  // The scaled image is ours, so the kit's pixels are released before encoding; an
  // unscaled frame is encoded straight from them.
  // Reused per thread: a fresh 4.6 MB buffer per frame costs page faults every time.
  thread_local std::vector<uint8_t> scaled;
  ImageView view;
  std::expected<std::vector<uint8_t>, std::string> jpeg = std::unexpected("nothing captured");
  auto got = kit->capture(rect, [&](const ImageView& img) {
    auto [w, h] = scaledSize(img.w, img.h, scale);
    // At full size the JPEG is encoded inside the callback while the kit's pixels are valid; view
    // keeps only the size, with a null pixel pointer so nothing is encoded again below.
    if (w == img.w && h == img.h) {
      view = {nullptr, img.w, img.h, 0};
      jpeg = encodeJpeg(img, static_cast<int>(quality));
      return;
    }
    // The buffer only grows; 1440 x 810 needs 4665600 bytes.
    if (scaled.size() < static_cast<size_t>(w * h * 4)) scaled.resize(static_cast<size_t>(w * h * 4));
    scaleApproxBilinear(img, scaled.data(), static_cast<int>(w), static_cast<int>(h),
                        static_cast<int>(w * 4));
    view = {scaled.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4)};
  });
  if (!got) return std::unexpected(got.error());
  // If the callback never ran, view has no pixels and "nothing captured" is returned.
  if (view.px) jpeg = encodeJpeg(view, static_cast<int>(quality));
  if (!jpeg) return std::unexpected(jpeg.error());
  return CapturedFrame{std::move(*jpeg), view.w, view.h};
}

}  // namespace qv
