// The X11 back-ends against a real (virtual) X server: effects are read back from the
// server, from a window of the test's own.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <set>

#include "core/capture.h"
#include "devices/exec_clipper.h"
#include "devices/kit_injector.h"
#include "devices/kit_vocab.h"
#include "session_rig.h"
#include "xvfb.h"

// X headers last: their macros (None, Bool, True ...) clash with the headers above.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "devices/x11/x11_input_kit.h"
#include "devices/x11/x11_keysyms.h"
#include "devices/x11/x11_screen_kit.h"

namespace qv {
namespace {

using test::SessionRig;

// A full-screen window that takes the keyboard focus and records what arrives.
class TestWindow {
 public:
  struct Key {
    unsigned long sym;  // the keysym the press produces (second level with Shift)
    unsigned state;
  };
  struct Button {
    unsigned button;
    int x, y;
  };

  // Covers the whole 1920x1080 screen, so root and window coordinates agree. override_redirect
  // keeps a window manager from placing it.
  explicit TestWindow(const std::string& display) {
    d = XOpenDisplay(display.c_str());
    // d stays null when the server cannot be reached; the destructor checks for that.
    if (!d) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(d, 0);
    a.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask | ExposureMask;
    w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, w);
    XEvent e;
    // StructureNotifyMask delivers MapNotify; focus is only set once the window is mapped, since X
    // refuses focus on an unmapped window.
    do XNextEvent(d, &e);
    while (e.type != MapNotify);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // Flushes so the focus is in place before the test sends input.
    XSync(d, False);
  }
  ~TestWindow() {
    if (d) XCloseDisplay(d);
  }

  // Reads everything the server has sent so far.
  void pump() {
    // The round trip makes sure events the server already queued for this connection have arrived,
    // then they are drained without blocking.
    XSync(d, False);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == KeyPress) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(e.xkey.keycode), 1, &per);
        // Uses the keycode's second keysym when Shift is held and that column is filled, else the
        // first; e.g. Shift on the "a" key gives XK_A.
        unsigned long s = syms[(e.xkey.state & ShiftMask) && per > 1 && syms[1] ? 1 : 0];
        XFree(syms);
        keys.push_back({s, e.xkey.state});
      } else if (e.type == ButtonPress) {
        // Root coordinates, which match the window's since it sits at 0,0.
        buttons.push_back({e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root});
      }
    }
  }

  // Left half red, right half blue, a white square near the top left.
  void paint() {
    GC gc = XCreateGC(d, w, 0, nullptr);
    // Pixel values are used as 0xRRGGBB colours.
    XSetForeground(d, gc, 0xFF0000);
    XFillRectangle(d, w, gc, 0, 0, 960, 1080);
    XSetForeground(d, gc, 0x0000FF);
    XFillRectangle(d, w, gc, 960, 0, 960, 1080);
    XSetForeground(d, gc, 0xFFFFFF);
    XFillRectangle(d, w, gc, 100, 100, 200, 200);
    XFreeGC(d, gc);
    XSync(d, False);
  }

  Display* d = nullptr;
  Window w = 0;
  std::vector<Key> keys;
  std::vector<Button> buttons;
};

std::pair<int, int> pointerOf(Display* d) {
  Window r, c;
  int x = -1, y = -1, wx, wy;
  unsigned m;
  XQueryPointer(d, DefaultRootWindow(d), &r, &c, &x, &y, &wx, &wy, &m);
  return {x, y};
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // Three bytes per pixel, rows packed one after another.
  const uint8_t* at(int x, int y) const { return &rgb[size_t((y * w + x) * 3)]; }
};
Decoded decode(const std::vector<uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub, cs;
  // On a header that does not parse, w and h stay 0 and rgb empty.
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
    d.rgb.resize(size_t(d.w * d.h * 3));
    // Pitch 0 makes TurboJPEG pack rows at w × 3 bytes, matching at().
    tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0);
  }
  tjDestroy(h);
  return d;
}

// The text a sequence of key presses types (Latin-1 and Unicode keysyms only).
std::u32string typed(const std::vector<TestWindow::Key>& keys) {
  std::u32string s;
  for (const auto& k : keys) {
    if (k.sym >= 0x20 && k.sym <= 0xFF) s += static_cast<char32_t>(k.sym);
    if ((k.sym & 0xFF000000) == 0x01000000) s += static_cast<char32_t>(k.sym & 0xFFFFFF);
  }
  return s;
}

class X11Single : public ::testing::Test {
 protected:
  // One Xvfb serves the whole suite. DISPLAY points at it so code that reads the environment, such
  // as makeDevices, finds it.
  static void SetUpTestSuite() {
    xvfb = new test::Xvfb();
    if (!xvfb->display().empty()) setenv("DISPLAY", xvfb->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  // Each test stops at once if Xvfb did not start.
  void SetUp() override { ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not start"; }

  std::shared_ptr<kitInjector> injector() {
    // Each call opens its own X connection.
    return std::make_shared<kitInjector>(std::make_shared<X11InputKit>(XConn::open(xvfb->display().c_str())));
  }
  static test::Xvfb* xvfb;
};
test::Xvfb* X11Single::xvfb = nullptr;

// A relative move past the left edge lands at 0, and ScreenSize reports Xvfb's 1920x1080.
TEST_F(X11Single, PointerMovesAndScreenSize) {
  auto inj = injector();
  TestWindow win(xvfb->display());
  inj->MoveAbs(123, 456);
  EXPECT_EQ(pointerOf(win.d), (std::pair{123, 456}));
  inj->MoveRel(10, -6);
  EXPECT_EQ(pointerOf(win.d), (std::pair{133, 450}));
  inj->MoveRel(-5000, 0);
  EXPECT_EQ(pointerOf(win.d), (std::pair{0, 450})) << "the server keeps the pointer on screen";
  EXPECT_EQ(inj->ScreenSize(), (std::pair<int64_t, int64_t>{1920, 1080}));
  EXPECT_EQ(inj->HostInfo().second, "linux");
}

TEST_F(X11Single, TypedTextAndKeysArriveExactly) {
  auto inj = injector();
  TestWindow win(xvfb->display());
  inj->TypeStr("Hé→ü!");
  // The second call reuses the keycodes bound for é, → and ü by the first.
  inj->TypeStr("é→ü");  // again, now on the keycodes bound the first time
  win.pump();
  EXPECT_EQ(typed(win.keys), U"Hé→ü!é→ü");

  win.keys.clear();
  inj->KeyTap("a", {"ctrl", "shift"});
  inj->KeyTap("enter", {});
  inj->KeyTap("Q", {});
  inj->KeyTap("f11", {"meta"});
  inj->KeyTap("audio_random", {"ctrl"});  // no key: nothing at all
  win.pump();
  // Eight presses: Control_L, Shift_L, A, Return, Shift_L added for upper-case Q, Q, Super_L, F11.
  // audio_random sends nothing, not even its Ctrl.
  ASSERT_EQ(win.keys.size(), 8u);
  EXPECT_EQ(win.keys[0].sym, XK_Control_L);
  EXPECT_EQ(win.keys[1].sym, XK_Shift_L);
  EXPECT_EQ(win.keys[2].sym, XK_A) << "Shift held: the second level";
  EXPECT_EQ(win.keys[2].state & (ControlMask | ShiftMask), unsigned(ControlMask | ShiftMask));
  EXPECT_EQ(win.keys[3].sym, XK_Return);
  EXPECT_EQ(win.keys[3].state & (ControlMask | ShiftMask), 0u) << "modifiers were released";
  EXPECT_EQ(win.keys[4].sym, XK_Shift_L) << "an upper-case letter adds Shift";
  EXPECT_EQ(win.keys[5].sym, XK_Q);
  EXPECT_EQ(win.keys[6].sym, XK_Super_L);
  EXPECT_EQ(win.keys[7].sym, XK_F11);

  win.keys.clear();
  // KeyToggle sends single presses and releases. playpause gives AudioPlay, while stop produces no
  // key here, so three presses in all.
  inj->KeyToggle("meta", true);
  inj->KeyToggle("x", true);
  inj->KeyToggle("x", false);
  inj->KeyToggle("meta", false);
  inj->Media("playpause");
  inj->Media("stop");
  win.pump();
  ASSERT_EQ(win.keys.size(), 3u);
  EXPECT_EQ(win.keys[0].sym, XK_Super_L);
  EXPECT_EQ(win.keys[1].sym, XK_x);
  EXPECT_EQ(win.keys[2].sym, XF86XK_AudioPlay);
}

// Vocabulary entries with vk 0 must have no X keysym. Every other entry must have one, and its
// press must arrive in order.
TEST_F(X11Single, EveryVocabularyKeyWithAKeyIsPressable) {
  auto inj = injector();
  TestWindow win(xvfb->display());
  std::vector<unsigned long> want;
  for (const auto& k : keyVocabulary()) {
    std::string name(k.name);
    if (k.vk == 0) {
      EXPECT_EQ(x11KeysymFor(name), 0u) << name;
      continue;
    }
    ASSERT_NE(x11KeysymFor(name), 0u) << name;
    // Toggle down and up, so modifiers and lock keys leave no state behind.
    inj->KeyToggle(name, true);
    inj->KeyToggle(name, false);
    want.push_back(x11KeysymFor(name));
    // Lock keys are toggled a second time so they end up off again, giving two expected presses.
    if (name == "capslock" || name == "num_lock" || name == "numpad_lock") {
      inj->KeyToggle(name, true);
      inj->KeyToggle(name, false);
      want.push_back(x11KeysymFor(name));
    }
  }
  win.pump();
  // Keys on a second level (the keypad digits) come with a Shift press before them.
  std::vector<unsigned long> got;
  // Drops a Shift_L that the injector added before a second-level key: a Shift_L followed by a
  // Shift-held key, where the next expected keysym is not Shift_L itself.
  for (size_t i = 0; i < win.keys.size(); ++i) {
    bool addedShift = win.keys[i].sym == XK_Shift_L && i + 1 < win.keys.size() &&
                      (win.keys[i + 1].state & ShiftMask) && got.size() < want.size() &&
                      want[got.size()] != XK_Shift_L;
    if (!addedShift) got.push_back(win.keys[i].sym);
  }
  EXPECT_EQ(got, want);
}

TEST_F(X11Single, WheelButtonsAndClicks) {
  auto inj = injector();
  TestWindow win(xvfb->display());
  inj->MoveAbs(500, 400);
  // X wheel buttons are 4 up, 5 down, 6 left and 7 right. The expected list reads 7, 4 4, 6 6, 5,
  // then 3 for the right click and 2 2 for the double middle click.
  inj->Scroll(1, 2);    // right once, then away from the user twice
  inj->Scroll(-2, -1);  // left twice, then towards the user
  inj->Click("right", false);
  inj->Click("middle", true);
  win.pump();
  std::vector<unsigned> got;
  for (const auto& b : win.buttons) got.push_back(b.button);
  EXPECT_EQ(got, (std::vector<unsigned>{7, 4, 4, 6, 6, 5, 3, 2, 2}));
  // The first press comes at the position set by MoveAbs.
  EXPECT_EQ(win.buttons[0].x, 500);
  EXPECT_EQ(win.buttons[0].y, 400);
}

TEST_F(X11Single, CaptureScalesTheScreenAndDecodes) {
  TestWindow win(xvfb->display());
  win.paint();
  auto kit = std::make_shared<X11ScreenKit>(XConn::open(xvfb->display().c_str()));
  kitScreen scr(kit);
  EXPECT_EQ(scr.Displays(), (std::vector<DisplayInfo>{{0, 0, 1920, 1080}}));
  // Arguments are display, scale, quality; 75 % of 1920x1080 gives 1440x810.
  auto f = scr.Capture(0, 75, 55);
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_TRUE(kit->usesShm());
  EXPECT_EQ(f->w, 1440);
  EXPECT_EQ(f->h, 810);
  auto img = decode(f->jpeg);
  ASSERT_EQ(img.w, 1440);
  ASSERT_EQ(img.h, 810);
  // Allows 24 per channel for JPEG error.
  auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
  };
  // At 75 %, (400, 600) maps back to about (533, 800) in the red half, and (1100, 400) to about
  // (1467, 533) in the blue half.
  EXPECT_TRUE(near(img.at(400, 600), 255, 0, 0));
  EXPECT_TRUE(near(img.at(1100, 400), 0, 0, 255));
  EXPECT_TRUE(near(img.at(150, 150), 255, 255, 255));  // (200, 200) at 75 %
  auto full = scr.Capture(0, 100, 90);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(decode(full->jpeg).w, 1920);
  EXPECT_EQ(decode(full->jpeg).h, 1080);
}

TEST_F(X11Single, XclipRoundTripAndEchoAvoidance) {
  // The rest of the test drives the real xclip through execClipper.
  ASSERT_EQ(::access("/usr/bin/xclip", X_OK), 0) << "xclip is installed by scripts/setup";
  auto clip = std::make_shared<execClipper>(xclipRead(), xclipWrite());
  const std::string text = "héllo\nwörld → ✓";
  ASSERT_TRUE(clip->Write(text).has_value());
  // Polled because the written text may not read back at once.
  EXPECT_TRUE(SessionRig::eventually([&] { return clip->Read().value_or("") == text; }));

  SessionRig rig(std::make_shared<test::RecordingInjector>(), std::make_shared<test::FakeScreener>(),
                 std::make_shared<test::FakeBrightener>(), clip);
  rig.in(R"({"t":"clip","s":"from the phone"})");
  ASSERT_TRUE(SessionRig::eventually([&] { return clip->Read().value_or("") == "from the phone"; }));
  // The session remembers what it wrote from the phone, so even through xclip pushClip(false)
  // sends nothing, while clipget does.
  rig.s->pushClip(false);
  EXPECT_TRUE(rig.repliesOf("clip").empty()) << "the phone's text is not echoed";
  rig.in(R"({"t":"clipget"})");
  ASSERT_EQ(rig.repliesOf("clip").size(), 1u);
  EXPECT_EQ(rig.repliesOf("clip")[0].at("s").as_string(), "from the phone");
}

// With the display, screen and clipboard are available but brightness is not, and [inject] and
// [screen] are logged. With DISPLAY on an unused display, all three are unavailable, injector
// calls do nothing, and [inject] is logged exactly once.
TEST_F(X11Single, MakeDevicesWithAndWithoutDisplay) {
  {
    test::ConsoleCapture console(false);
    auto d = makeDevices();
    EXPECT_TRUE(d.scr->Available());
    EXPECT_TRUE(d.clip->Available());
    EXPECT_FALSE(d.br->Available()) << "no backlight in this machine";
    EXPECT_EQ(d.inj->ScreenSize(), (std::pair<int64_t, int64_t>{1920, 1080}));
    EXPECT_NE(console.err().find("[inject]"), std::string::npos);
    EXPECT_NE(console.err().find("[screen]"), std::string::npos);
  }
  // SetUp has asserted a display, so SetUpTestSuite set DISPLAY and getenv does not return null
  // here.
  std::string saved = getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);  // nobody there
  {
    test::ConsoleCapture console(false);
    auto d = makeDevices();
    EXPECT_FALSE(d.scr->Available());
    EXPECT_FALSE(d.clip->Available());
    EXPECT_FALSE(d.br->Available());
    d.inj->MoveAbs(1, 1);
    d.inj->TypeStr("nothing");
    auto err = console.err();
    EXPECT_NE(err.find("[inject]"), std::string::npos);
    EXPECT_EQ(err.find("[inject]"), err.rfind("[inject]")) << "said once";
  }
  // Restores DISPLAY for the tests that follow in the suite.
  setenv("DISPLAY", saved.c_str(), 1);
}

// Two monitors side by side: QV-A 960x1080+0+0 and QV-B 960x1080+960+0.
class X11Dual : public X11Single {
 protected:
  static void SetUpTestSuite() {
    X11Single::SetUpTestSuite();
    if (xvfb->display().empty()) return;
    // The outcome is stored and checked in SetUp, so each test reports a failed xrandr call
    // instead of the suite setup.
    dualOk = xvfb->sh("xrandr --setmonitor QV-A 960/254x1080/286+0+0 screen") &&
             xvfb->sh("xrandr --setmonitor QV-B 960/254x1080/286+960+0 none");
  }
  void SetUp() override {
    X11Single::SetUp();
    ASSERT_TRUE(dualOk) << "xrandr --setmonitor failed";
  }
  static bool dualOk;
};
bool X11Dual::dualOk = false;

// Before any view, absolute moves map into display 0: 0.5, 0.5 gives 480, 540. After a view on
// display 1 they map into it: 960 + 0.5 × 960 = 1440, 0.25 × 1080 = 270.
TEST_F(X11Dual, AbsoluteMovesLandOnTheChosenMonitor) {
  TestWindow win(xvfb->display());
  win.paint();
  auto scr = std::make_shared<kitScreen>(
      std::make_shared<X11ScreenKit>(XConn::open(xvfb->display().c_str())));
  EXPECT_EQ(scr->Displays(), (std::vector<DisplayInfo>{{0, 0, 960, 1080}, {960, 0, 960, 1080}}));
  SessionRig rig(injector(), scr, std::make_shared<test::FakeBrightener>(),
                 std::make_shared<test::FakeClipper>());

  rig.in(R"({"t":"mvabs","nx":0.5,"ny":0.5})");
  EXPECT_EQ(pointerOf(win.d), (std::pair{480, 540})) << "display 0 before any view";
  rig.in(R"({"t":"view","on":true,"d":1,"fps":20})");
  rig.in(R"({"t":"mvabs","nx":0.5,"ny":0.25})");
  EXPECT_EQ(pointerOf(win.d), (std::pair{1440, 270}));
  // Normalised 1 maps to the last pixel of display 1, 1919 by 1079, and "right" is button 3.
  rig.in(R"({"t":"clickabs","nx":1,"ny":1,"b":"right"})");
  win.pump();
  ASSERT_EQ(win.buttons.size(), 1u);
  EXPECT_EQ(win.buttons[0].button, 3u);
  EXPECT_EQ(win.buttons[0].x, 1919);
  EXPECT_EQ(win.buttons[0].y, 1079);

  // The stream shows the second monitor: blue, 720 x 810 at 75 %.
  ASSERT_TRUE(SessionRig::eventually([&] { return !rig.repliesOf("f").empty(); }));
  rig.in(R"({"t":"view","on":false})");
  auto f = rig.repliesOf("f")[0];
  EXPECT_EQ(f.at("w").as_int64(), 720);
  EXPECT_EQ(f.at("h").as_int64(), 810);
  std::vector<unsigned char> jpeg;
  // Joins, in order, every chunk with the first chunk's frame id, then decodes. The frame is
  // 720x810, which is 75 % of the 960x1080 monitor, and its pixel comes from the blue right half.
  uint64_t id = f.at("i").to_number<uint64_t>();
  for (const auto& c : rig.repliesOf("f"))
    if (c.at("i").to_number<uint64_t>() == id) {
      auto part = *b64urlDecode(c.at("d").as_string());
      jpeg.insert(jpeg.end(), part.begin(), part.end());
    }
  auto img = decode(jpeg);
  ASSERT_EQ(img.w, 720);
  const uint8_t* p = img.at(360, 400);
  EXPECT_LT(p[0], 40);
  EXPECT_GT(p[2], 200);
}

}  // namespace
}  // namespace qv
