#include "devices/x11/x11_input_kit.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "devices/kit_vocab.h"
#include "devices/x11/x11_keysyms.h"

namespace qv {

namespace {
// A wheel request is a count of notches; far beyond any real gesture, it is cut short
// rather than flooding the desktop with events.
constexpr int64_t kMaxNotches = 1000;
}  // namespace

X11InputKit::X11InputKit(std::unique_ptr<XConn> conn) : x(std::move(conn)) {
  std::lock_guard lk(x->mu);
  shiftCode = XKeysymToKeycode(x->dpy, XK_Shift_L);
  int minKc = 0, maxKc = 0, per = 0;
  XDisplayKeycodes(x->dpy, &minKc, &maxKc);
  KeySym* map = XGetKeyboardMapping(x->dpy, static_cast<KeyCode>(minKc), maxKc - minKc + 1, &per);
  if (map) {
    for (int kc = maxKc; kc >= minKc; --kc) {
      const KeySym* syms = map + static_cast<ptrdiff_t>(kc - minKc) * per;
      if (std::all_of(syms, syms + per, [](KeySym s) { return s == NoSymbol; }))
        spare.push_back(static_cast<unsigned>(kc));
    }
    XFree(map);
  }
}

std::pair<int64_t, int64_t> X11InputKit::pointer() {
  std::lock_guard lk(x->mu);
  Window r, c;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  XQueryPointer(x->dpy, x->root, &r, &c, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

void X11InputKit::movePointer(int64_t px, int64_t py) {
  std::lock_guard lk(x->mu);
  auto clampInt = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); };
  XTestFakeMotionEvent(x->dpy, -1, clampInt(px), clampInt(py), CurrentTime);
  XSync(x->dpy, False);
}

void X11InputKit::button(KitButton b, bool down) {
  unsigned n = b == KitButton::left ? 1 : b == KitButton::center ? 2 : 3;
  std::lock_guard lk(x->mu);
  XTestFakeButtonEvent(x->dpy, n, down, CurrentTime);
  XSync(x->dpy, False);
}

void X11InputKit::wheel(int64_t dx, int64_t dy) {
  std::lock_guard lk(x->mu);
  auto notches = [&](int64_t amount, unsigned positive, unsigned negative) {
    unsigned btn = amount > 0 ? positive : negative;
    for (int64_t i = std::min(amount < 0 ? -amount : amount, kMaxNotches); i > 0; --i) {
      XTestFakeButtonEvent(x->dpy, btn, True, CurrentTime);
      XTestFakeButtonEvent(x->dpy, btn, False, CurrentTime);
    }
  };
  // Buttons 6/7 scroll left/right; 4 turns the wheel away from the user (up).
  notches(dx, 7, 6);
  notches(dy, 4, 5);
  XSync(x->dpy, False);
}

void X11InputKit::keyEvent(unsigned kc, bool down) {
  XTestFakeKeyEvent(x->dpy, kc, down, CurrentTime);
}

void X11InputKit::modifier(KitMod m, bool down) {
  static const KeySym syms[4] = {XK_Super_L, XK_Alt_L, XK_Control_L, XK_Shift_L};
  std::lock_guard lk(x->mu);
  Code c = codeFor(syms[static_cast<size_t>(m)], true);
  if (!c.kc) return;
  keyEvent(c.kc, down);
  XSync(x->dpy, False);
}

unsigned X11InputKit::spareFor(unsigned long sym) {
  if (auto it = bound.find(sym); it != bound.end()) {
    lru.remove(sym);
    lru.push_front(sym);
    return it->second;
  }
  unsigned kc = 0;
  if (!spare.empty()) {
    kc = spare.back();
    spare.pop_back();
  } else if (!lru.empty()) {
    unsigned long old = lru.back();
    lru.pop_back();
    kc = bound[old];
    bound.erase(old);
  } else {
    return 0;
  }
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(x->dpy, static_cast<int>(kc), 2, both, 1);
  if (takeXError(x->dpy) != 0) {
    spare.push_back(kc);
    return 0;
  }
  bound[sym] = kc;
  lru.push_front(sym);
  return kc;
}

X11InputKit::Code X11InputKit::codeFor(unsigned long sym, bool useLayout) {
  if (useLayout) {
    KeyCode kc = XKeysymToKeycode(x->dpy, sym);
    if (kc != 0) {
      if (XkbKeycodeToKeysym(x->dpy, kc, 0, 0) == sym) return {kc, false};
      if (XkbKeycodeToKeysym(x->dpy, kc, 0, 1) == sym) return {kc, true};
    }
  }
  return {spareFor(sym), false};
}

bool X11InputKit::key(const std::string& name, bool down) {
  unsigned long sym = 0;
  if (auto c = singleChar(name))
    sym = x11KeysymForChar(*c);
  else
    sym = x11KeysymFor(name);
  if (sym == 0) return false;
  std::lock_guard lk(x->mu);
  Code c = codeFor(sym, true);
  if (!c.kc) return false;
  if (down) {
    if (c.shift && shiftCode) keyEvent(shiftCode, true);
    keyEvent(c.kc, true);
  } else {
    keyEvent(c.kc, false);
    if (c.shift && shiftCode) keyEvent(shiftCode, false);
  }
  XSync(x->dpy, False);
  return true;
}

void X11InputKit::typeChar(char32_t ch) {
  unsigned long sym = x11KeysymForChar(ch);
  std::lock_guard lk(x->mu);
  // The layout's own keys serve only while its first group is active; in any other
  // group they would give that group's characters.
  XkbStateRec st{};
  bool firstGroup = XkbGetState(x->dpy, XkbUseCoreKbd, &st) == Success && st.group == 0;
  Code c = codeFor(sym, firstGroup && ch < 0x80);
  if (!c.kc) return;
  if (c.shift && shiftCode) keyEvent(shiftCode, true);
  keyEvent(c.kc, true);
  keyEvent(c.kc, false);
  if (c.shift && shiftCode) keyEvent(shiftCode, false);
  XSync(x->dpy, False);
}

std::pair<int64_t, int64_t> X11InputKit::screenSize() {
  std::lock_guard lk(x->mu);
  return x->mainSize();
}

void X11InputKit::pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace qv
