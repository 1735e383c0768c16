// The back-ends of a Linux desktop with X11.
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "core/console.h"
#include "devices/devices.h"
#include "devices/exec_clipper.h"
#include "devices/kit_injector.h"
#include "devices/x11/sysfs_bright.h"
#include "devices/x11/x11_input_kit.h"
#include "devices/x11/x11_screen_kit.h"

namespace qv {

namespace {

bool onSearchPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    auto p = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

Devices makeDevices() {
  const char* name = std::getenv("DISPLAY");
  auto injConn = name && *name ? XConn::open() : nullptr;
  auto scrConn = injConn ? XConn::open() : nullptr;
  if (!injConn || !scrConn) {
    logLine("[inject] no X display: mouse and keyboard control is off, no screen view");
    return {newNoInjector(), newNoScreener(), noBright(), noClipper()};
  }
  Devices d;
  d.inj = std::make_shared<kitInjector>(std::make_shared<X11InputKit>(std::move(injConn)));
  logLine(std::string("[inject] mouse and keyboard control is active (X display ") + name + ")");
  d.scr = std::make_shared<kitScreen>(std::make_shared<X11ScreenKit>(std::move(scrConn)));
  logLine("[screen] live screen view is available");
  d.br = newSysfsBright();
  d.clip = onSearchPath("xclip") ? std::shared_ptr<Clipper>(std::make_shared<execClipper>(
                                       xclipRead(), xclipWrite()))
                                 : noClipper();
  return d;
}

}  // namespace qv
