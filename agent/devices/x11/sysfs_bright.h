// Backlight brightness through /sys/class/backlight (Linux laptops).
#pragma once

#include <memory>
#include <string>

#include "devices/devices.h"

namespace qv {

// A Brightener over the writable backlight devices under `root` (sorted by name; each is
// one screen), or noBright when there is none.
std::shared_ptr<Brightener> newSysfsBright(const std::string& root = "/sys/class/backlight");

}  // namespace qv
