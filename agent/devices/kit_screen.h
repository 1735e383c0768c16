// kitScreen: the screen view over a platform's capture kit — display list, choice of
// display, scaling and JPEG encoding done alike on every platform.
#pragma once

#include <functional>
#include <memory>

#include "core/image.h"
#include "devices/devices.h"

namespace qv {

class ScreenKit {
 public:
  virtual ~ScreenKit() = default;
  // Bounds of the active displays in the kit's order (sizes may be zero).
  virtual std::vector<DisplayInfo> displayBounds() = 0;
  // Main display size (the input kit's answer).
  virtual std::pair<int64_t, int64_t> mainSize() = 0;
  // Captures the rectangle and hands its pixels (B, G, R, X) to `use` while they are
  // valid; the kit may hold a lock meanwhile, so `use` does only what needs the pixels.
  virtual std::expected<void, std::string> capture(const DisplayInfo& rect,
                                                   const std::function<void(const ImageView&)>& use) = 0;
};

class kitScreen final : public Screener {
 public:
  explicit kitScreen(std::shared_ptr<ScreenKit> kit) : kit(std::move(kit)) {}
  bool Available() override { return true; }
  std::expected<CapturedFrame, std::string> Capture(int64_t display, int64_t scale,
                                                    int64_t quality) override;
  std::vector<DisplayInfo> Displays() override;

 private:
  std::shared_ptr<ScreenKit> kit;
};

// The size a capture of w x h has at `scale` percent: unscaled above 99 % or when a side
// would fall below one pixel.
std::pair<int64_t, int64_t> scaledSize(int64_t w, int64_t h, int64_t scale);

}  // namespace qv
