// Screen streaming of a Session: one stream task per session, frames cut into sealed
// chunks of at most 32768 JPEG bytes.
#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include "core/console.h"
#include "core/crypto.h"
#include "core/session.h"
#include "core/stream_params.h"

namespace qv {

// Builds the message by hand with keys d, h, i, n, s, t, w already in ascending order; the reserve
// is bytes*4/3 for the base64url text plus 96 for the rest, so a full 32768-byte chunk reserves
// 43786 characters.
std::string frameChunkText(uint32_t id, int64_t s, int64_t n, int64_t w, int64_t h,
                           std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 / 3 + 96);
  out += "{\"d\":\"";
  out += b64urlEncode(bytes);
  out += "\",\"h\":" + std::to_string(h) + ",\"i\":" + std::to_string(id) + ",\"n\":" +
         std::to_string(n) + ",\"s\":" + std::to_string(s) + ",\"t\":\"f\",\"w\":" +
         std::to_string(w) + "}";
  return out;
}

// Clamps the request, stores it under mu and starts a stream task only when none is running; a
// display index outside the list falls back to display 0.
void Session::startStream(int64_t f, int64_t q, int64_t sc, int64_t d) {
  if (!scr->Available()) {
    sealSend({{"t", "viewerr"}, {"reason", "unsupported"}});
    return;
  }
  auto count = static_cast<int64_t>(scr->Displays().size());
  if (d < 0 || d >= count) d = 0;
  auto p = clampStreamParams(f, q, sc);
  StopPtr stop;
  {
    std::lock_guard lk(mu);
    fps = p.fps;
    quality = p.quality;
    scale = p.scale;
    display = d;
    // A running task picks the new values up at its next frame.
    if (streaming) return;
    streaming = true;
    stopCh = std::make_shared<StopSignal>();
    stop = stopCh;
  }
  // The detached task holds a shared pointer to the session, so the session lives until the loop
  // returns; the thread is started after mu is released.
  std::thread([self = shared_from_this(), stop] { self->streamLoop(stop); }).detach();
}

void Session::stopStream() {
  std::lock_guard lk(mu);
  if (!streaming) return;
  streaming = false;
  // stopCh stays set; the next startStream replaces it with a fresh signal, so a fired signal
  // stops only the task it was handed to.
  if (stopCh) stopCh->fire();
}

void Session::streamLoop(StopPtr stop) {
  using clock = std::chrono::steady_clock;
  emit("event", "view-start");
  if (!machineMode()) logLine("screen view: streaming to a phone");

  while (!stop->fired()) {
    int64_t f, q, sc, d;
    {
      std::lock_guard lk(mu);
      f = fps;
      q = quality;
      sc = scale;
      d = display;
    }
    auto start = clock::now();
    auto shot = scr->Capture(d, sc, q);
    if (!shot) {
      sealSend({{"t", "viewerr"}, {"reason", "capture"}});
      // A failed capture is reported and retried after one second, unless the stop fires during
      // that wait.
      if (sleepStop(stop, std::chrono::seconds(1))) break;
      continue;
    }
    if (!shot->jpeg.empty()) {
      uint32_t id;
      {
        // Ids stay increasing even when an old task overlaps a new one after a restart.
        std::lock_guard lk(mu);
        id = ++frameID;
      }
      const auto& jpeg = shot->jpeg;
      int64_t len = static_cast<int64_t>(jpeg.size());
      // Example: a 70000-byte JPEG gives 3 chunks covering bytes 0–32767, 32768–65535 and
      // 65536–69999.
      int64_t n = chunkCount(len);
      bool stopped = false;
      for (int64_t s = 0; s < n; ++s) {
        size_t from = static_cast<size_t>(s * kChunkBytes);
        size_t to = static_cast<size_t>(std::min(len, (s + 1) * kChunkBytes));
        auto frame = sealer->Seal(frameChunkText(
            id, s, n, shot->w, shot->h, std::span(jpeg.data() + from, to - from)));
        // A chunk that fails to seal is dropped without notice; the stop is checked after each
        // chunk, so a large frame can end midway.
        if (frame) send(*frame);
        if (stop->fired()) {
          stopped = true;
          break;
        }
      }
      if (stopped) break;
    }
    // Example: at 8 fps the period is 125 ms; if capture and sending took 40 ms the task waits 85
    // ms, and a frame that overran its period starts the next at once.
    auto period = std::chrono::nanoseconds(1'000'000'000 / std::max<int64_t>(f, 1));
    auto elapsed = clock::now() - start;
    if (elapsed < period && sleepStop(stop, period - elapsed)) break;
  }

  emit("event", "view-stop");
  if (!machineMode()) logLine("screen view: stopped");
}

}  // namespace qv
