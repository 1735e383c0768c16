// The screen view's per-frame cost on one core: capture of a 1920x1080 Xvfb screen with
// desktop-like content (shared memory), scale to 75 %, JPEG at quality 55, base64url
// chunks of 32768 bytes, each sealed as an "f" message — beside a bare TurboJPEG encode
// of the same scaled image, measured in the same run and interleaved with it.
//
//   bench_frame_pipeline [frames]      (default 200; needs /usr/bin/Xvfb)
#include <sched.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>

#include "core/crypto.h"
#include "core/image.h"
#include "core/session.h"
#include "core/stream_params.h"
#include "devices/kit_screen.h"
#include "../agent/tests/devices/xvfb.h"

// X headers last: their macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "devices/x11/x11_screen_kit.h"

namespace {

using clk = std::chrono::steady_clock;

double ms(clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Gradients, a photo-like noisy area, text and many shapes: neither flat nor pure noise.
void drawDesktop(Display* d, Window w) {
  GC gc = XCreateGC(d, w, 0, nullptr);
  int s = DefaultScreen(d);
  XImage* img = XCreateImage(d, DefaultVisual(d, s), 24, ZPixmap, 0, nullptr, 1920, 1080, 32, 0);
  img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * 1080));
  std::mt19937 rng(42);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      unsigned long r = x * 255 / 1919, g = y * 255 / 1079, b = 128 + (x ^ y) % 64;
      if (x > 1100 && y > 150 && x < 1800 && y < 650) {  // a "photo"
        r = (r + 60 * std::sin(x / 17.0) * std::cos(y / 23.0) + 128 + rng() % 24) / 2;
        g = (g + rng() % 32 + 90) / 2;
      }
      XPutPixel(img, x, y, (r & 255) << 16 | (g & 255) << 8 | (b & 255));
    }
  XPutImage(d, w, gc, img, 0, 0, 0, 0, 1920, 1080);
  XDestroyImage(img);
  // Windows with title bars and lines of text.
  for (int i = 0; i < 12; ++i) {
    int x = static_cast<int>(rng() % 1500), y = static_cast<int>(rng() % 800);
    XSetForeground(d, gc, 0xF0F0F0);
    XFillRectangle(d, w, gc, x, y, 420, 260);
    XSetForeground(d, gc, 0x3050A0 + static_cast<unsigned long>(i) * 0x0A0500);
    XFillRectangle(d, w, gc, x, y, 420, 24);
    XSetForeground(d, gc, 0x202020);
    for (int l = 0; l < 15; ++l) {
      char line[80];
      std::snprintf(line, sizeof line, "%02d: the quick brown fox jumps over %u lazy dogs", l,
                    static_cast<unsigned>(rng() % 1000));
      XDrawString(d, w, gc, x + 8, y + 44 + l * 14, line, static_cast<int>(std::strlen(line)));
    }
  }
  for (int i = 0; i < 300; ++i) {
    XSetForeground(d, gc, rng() & 0xFFFFFF);
    XDrawLine(d, w, gc, static_cast<int>(rng() % 1920), static_cast<int>(rng() % 1080),
              static_cast<int>(rng() % 1920), static_cast<int>(rng() % 1080));
  }
  XFreeGC(d, gc);
  XSync(d, False);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  // One core for this process (the X server, another process, does its share elsewhere).
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);

  qv::test::Xvfb xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Display* d = XOpenDisplay(xvfb.display().c_str());
  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &a);
  XMapRaised(d, w);
  XSync(d, False);
  drawDesktop(d, w);

  auto kit = std::make_shared<qv::X11ScreenKit>(qv::XConn::open(xvfb.display().c_str()));
  qv::kitScreen screen(kit);
  auto key = qv::NewKey();
  auto sealer = *qv::NewSealer(key.bytes);

  // The scaled image for the reference encode, made once by the same scaler.
  std::vector<uint8_t> scaled(1440 * 810 * 4);
  kit->capture({0, 0, 1920, 1080}, [&](const qv::ImageView& img) {
    qv::scaleApproxBilinear(img, scaled.data(), 1440, 810, 1440 * 4);
  });
  tjhandle tj = tjInitCompress();

  uint32_t id = 0;
  // What the stream task does with one JPEG: chunks, base64url, reply text, sealing.
  auto chunkAndSeal = [&](const qv::CapturedFrame& f) {
    ++id;
    int64_t len = static_cast<int64_t>(f.jpeg.size()), n = qv::chunkCount(len);
    size_t sealed = 0;
    for (int64_t s = 0; s < n; ++s) {
      size_t from = static_cast<size_t>(s * qv::kChunkBytes);
      size_t to = static_cast<size_t>(std::min(len, (s + 1) * qv::kChunkBytes));
      sealed += sealer->Seal(qv::frameChunkText(id, s, n, f.w, f.h,
                                                std::span(f.jpeg.data() + from, to - from)))
                    ->size();
    }
    return sealed;
  };
  std::vector<double> pipe, bare, capScale, sealOnly, capOnly;
  size_t jpegBytes = 0, sealedBytes = 0;
  for (int i = 0; i < frames + 5; ++i) {
    // Pipeline: what the stream task does for one frame.
    auto t0 = clk::now();
    auto f = screen.Capture(0, 75, 55);
    if (!f) {
      std::fprintf(stderr, "capture failed: %s\n", f.error().c_str());
      return 1;
    }
    size_t sealedNow = chunkAndSeal(*f);
    auto t1 = clk::now();

    // Reference: TurboJPEG alone on the same scaled image, same settings.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, scaled.data(), 1440, 1440 * 4, 810, TJPF_BGRX, &buf, &size, TJSAMP_420, 55,
                TJFLAG_FASTDCT);
    tjFree(buf);
    auto t2 = clk::now();

    // Capture and scale alone, for the breakdown.
    std::vector<uint8_t> tmp(1440 * 810 * 4);
    auto t3 = clk::now();
    kit->capture({0, 0, 1920, 1080}, [&](const qv::ImageView& img) {
      qv::scaleApproxBilinear(img, tmp.data(), 1440, 810, 1440 * 4);
    });
    auto t4 = clk::now();
    chunkAndSeal(*f);
    auto t5 = clk::now();
    kit->capture({0, 0, 1920, 1080}, [](const qv::ImageView&) {});
    auto t6 = clk::now();
    if (i < 5) continue;  // warm-up
    capOnly.push_back(ms(t6 - t5));
    sealOnly.push_back(ms(t5 - t4));
    pipe.push_back(ms(t1 - t0));
    bare.push_back(ms(t2 - t1));
    capScale.push_back(ms(t4 - t3));
    jpegBytes = f->jpeg.size();
    sealedBytes = sealedNow;
  }
  tjDestroy(tj);
  XCloseDisplay(d);

  double p = median(pipe), b = median(bare), cs = median(capScale), so = median(sealOnly);
  std::printf("frame pipeline, 1920x1080 -> 1440x810, q55, 4:2:0 + fast DCT, %d frames (medians)\n", frames);
  std::printf("  capture+scale+encode+chunk+seal : %7.2f ms/frame  = %6.1f frames/s on one core\n", p, 1000 / p);
  std::printf("  bare TurboJPEG encode (reference): %7.2f ms/frame  = %6.1f frames/s\n", b, 1000 / b);
  std::printf("  of which capture (XShm %s) + scale: %6.2f ms (capture alone %.2f ms)\n",
              kit->usesShm() ? "on" : "off", cs, median(capOnly));
  std::printf("  of which chunk+base64url+seal     : %6.2f ms\n", so);
  std::printf("  jpeg %zu bytes, sealed chunks %zu bytes\n", jpegBytes, sealedBytes);
  std::printf("  ratio pipeline / bare encode     : %7.2fx  (goal <= 1.3x; goal >= 100 frames/s)\n", p / b);
  return 0;
}
