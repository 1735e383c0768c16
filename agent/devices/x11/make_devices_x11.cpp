// The back-ends of a Linux desktop with X11.
#include "core/console.h"
#include "devices/devices.h"

namespace qv {

Devices makeDevices() {
  logLine("[inject] no X display: mouse and keyboard control is off");
  return {newNoInjector(), newNoScreener(), noBright(), noClipper()};
}

}  // namespace qv
