#include "devices/x11/x11_display.h"

#include <X11/extensions/Xrandr.h>

namespace qv {

namespace {

// Errors come back on the thread whose call read the reply, which holds that
// connection's lock, so a per-thread slot is enough.
thread_local int firstError = 0;

int onXError(Display*, XErrorEvent* e) {
  if (firstError == 0) firstError = e->error_code;
  return 0;
}

}  // namespace

std::unique_ptr<XConn> XConn::open(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(onXError);
  });
  Display* d = XOpenDisplay(name);
  if (!d) return nullptr;
  return std::unique_ptr<XConn>(new XConn(d));
}

XConn::XConn(Display* d) : dpy(d), root(DefaultRootWindow(d)) {}

XConn::~XConn() { XCloseDisplay(dpy); }

int takeXError(Display* dpy) {
  XSync(dpy, False);
  int e = firstError;
  firstError = 0;
  return e;
}

std::pair<int64_t, int64_t> XConn::mainSize() {
  int ev, er;
  if (XRRQueryExtension(dpy, &ev, &er)) {
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(dpy, root, True, &n);
    std::pair<int64_t, int64_t> size{0, 0};
    for (int i = 0; i < n; ++i)
      if (mons[i].primary) size = {mons[i].width, mons[i].height};
    if (mons) XRRFreeMonitors(mons);
    if (size.first > 0 && size.second > 0) return size;
  }
  int s = DefaultScreen(dpy);
  return {DisplayWidth(dpy, s), DisplayHeight(dpy, s)};
}

}  // namespace qv
