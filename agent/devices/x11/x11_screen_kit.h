// The capture kit on X11: monitors from RandR, pixels through shared memory (XShm) or,
// where that is not possible, XGetImage.
#pragma once

#include <memory>

#include "devices/kit_screen.h"
#include "devices/x11/x11_display.h"

namespace qv {

class X11ScreenKit final : public ScreenKit {
 public:
  explicit X11ScreenKit(std::unique_ptr<XConn> conn);
  ~X11ScreenKit() override;

  std::vector<DisplayInfo> displayBounds() override;
  std::pair<int64_t, int64_t> mainSize() override;
  std::expected<void, std::string> capture(const DisplayInfo& rect,
                                           const std::function<void(const ImageView&)>& use) override;
  // Whether captures go through shared memory (false after a failure to set it up).
  bool usesShm();

 private:
  struct Shm;
  bool ensureShm(int w, int h);  // needs mu
  void dropShm();                // needs mu

  std::unique_ptr<XConn> x;
  bool randr = false;
  bool shmOk = false;
  std::unique_ptr<Shm> shm;
};

}  // namespace qv
