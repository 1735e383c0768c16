#include "devices/x11/x11_screen_kit.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

namespace qv {

struct X11ScreenKit::Shm {
  XShmSegmentInfo info{};
  XImage* img = nullptr;
};

X11ScreenKit::X11ScreenKit(std::unique_ptr<XConn> conn) : x(std::move(conn)) {
  std::lock_guard lk(x->mu);
  int ev, er;
  randr = XRRQueryExtension(x->dpy, &ev, &er);
  shmOk = XShmQueryExtension(x->dpy);
}

X11ScreenKit::~X11ScreenKit() {
  std::lock_guard lk(x->mu);
  dropShm();
}

bool X11ScreenKit::usesShm() {
  std::lock_guard lk(x->mu);
  return shmOk;
}

std::vector<DisplayInfo> X11ScreenKit::displayBounds() {
  std::lock_guard lk(x->mu);
  std::vector<DisplayInfo> list;
  if (!randr) return list;
  int n = 0;
  XRRMonitorInfo* mons = XRRGetMonitors(x->dpy, x->root, True, &n);
  for (int i = 0; i < n; ++i) list.push_back({mons[i].x, mons[i].y, mons[i].width, mons[i].height});
  if (mons) XRRFreeMonitors(mons);
  return list;
}

std::pair<int64_t, int64_t> X11ScreenKit::mainSize() {
  std::lock_guard lk(x->mu);
  return x->mainSize();
}

void X11ScreenKit::dropShm() {
  if (!shm) return;
  XShmDetach(x->dpy, &shm->info);
  XSync(x->dpy, False);
  XDestroyImage(shm->img);
  shmdt(shm->info.shmaddr);
  shm.reset();
}

bool X11ScreenKit::ensureShm(int w, int h) {
  if (shm && shm->img->width == w && shm->img->height == h) return true;
  dropShm();
  int s = DefaultScreen(x->dpy);
  auto seg = std::make_unique<Shm>();
  seg->img = XShmCreateImage(x->dpy, DefaultVisual(x->dpy, s), DefaultDepth(x->dpy, s), ZPixmap,
                             nullptr, &seg->info, w, h);
  if (!seg->img) return false;
  seg->info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(seg->img->bytes_per_line) * h,
                           IPC_CREAT | 0600);
  if (seg->info.shmid < 0) {
    XDestroyImage(seg->img);
    return false;
  }
  seg->info.shmaddr = seg->img->data = static_cast<char*>(shmat(seg->info.shmid, nullptr, 0));
  seg->info.readOnly = False;
  // Marked for removal at once: the segment goes when both sides have detached, also if
  // the agent is killed.
  bool attached = seg->info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(x->dpy, &seg->info) &&
                  takeXError(x->dpy) == 0;
  shmctl(seg->info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (seg->info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(seg->info.shmaddr);
    seg->img->data = nullptr;
    XDestroyImage(seg->img);
    return false;
  }
  shm = std::move(seg);
  return true;
}

namespace {
std::expected<ImageView, std::string> viewOf(const XImage* img) {
  // Depth 24/32 in 32-bit pixels, least significant byte first: B, G, R, X in memory.
  if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst || img->red_mask != 0xFF0000 ||
      img->blue_mask != 0xFF)
    return std::unexpected("unsupported pixel format (" + std::to_string(img->bits_per_pixel) +
                           " bits per pixel)");
  return ImageView{reinterpret_cast<const uint8_t*>(img->data), img->width, img->height,
                   img->bytes_per_line};
}
}  // namespace

std::expected<void, std::string> X11ScreenKit::capture(
    const DisplayInfo& rect, const std::function<void(const ImageView&)>& use) {
  std::lock_guard lk(x->mu);
  int s = DefaultScreen(x->dpy);
  // Only the part of the rectangle that lies on the screen can be read.
  int64_t x0 = std::max<int64_t>(rect.X, 0), y0 = std::max<int64_t>(rect.Y, 0);
  int64_t x1 = std::min<int64_t>(rect.X + rect.W, DisplayWidth(x->dpy, s));
  int64_t y1 = std::min<int64_t>(rect.Y + rect.H, DisplayHeight(x->dpy, s));
  if (x1 <= x0 || y1 <= y0) return std::unexpected("display lies outside the screen");
  int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);

  if (shmOk) {
    if (ensureShm(w, h)) {
      if (XShmGetImage(x->dpy, x->root, shm->img, static_cast<int>(x0), static_cast<int>(y0),
                       AllPlanes) &&
          takeXError(x->dpy) == 0) {
        auto v = viewOf(shm->img);
        if (!v) return std::unexpected(v.error());
        use(*v);
        return {};
      }
    }
    // Shared memory does not work with this server (remote display, other namespace):
    // plain requests from now on.
    dropShm();
    shmOk = false;
  }
  XImage* img = XGetImage(x->dpy, x->root, static_cast<int>(x0), static_cast<int>(y0),
                          static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img || takeXError(x->dpy) != 0) {
    if (img) XDestroyImage(img);
    return std::unexpected("screen capture failed");
  }
  auto v = viewOf(img);
  if (v) use(*v);
  XDestroyImage(img);
  if (!v) return std::unexpected(v.error());
  return {};
}

}  // namespace qv
