// One X connection per back-end, used under its own lock, and X error trapping (Xlib's
// default handler would end the agent on any protocol error).
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qv {

class XConn {
 public:
  // Opens the display named by $DISPLAY (or `name`); null when it cannot be reached.
  static std::unique_ptr<XConn> open(const char* name = nullptr);
  ~XConn();
  XConn(const XConn&) = delete;
  XConn& operator=(const XConn&) = delete;

  Display* dpy;
  Window root;
  std::mutex mu;  // held for every use of dpy

  // The primary monitor's size when RandR names one, else the whole screen's.
  std::pair<int64_t, int64_t> mainSize();

 private:
  explicit XConn(Display* d);
};

// Errors raised on this thread since the last call: syncs the connection first and
// returns the error code of the first one, 0 when none.
int takeXError(Display* dpy);

}  // namespace qv
