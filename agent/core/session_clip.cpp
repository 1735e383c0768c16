// Clipboard sync of a Session: text from the phone is written, and while the phone asks
// for it the clipboard is polled and each new text is sent.
#include <chrono>
#include <thread>

#include "core/console.h"
#include "core/session.h"

namespace qv {

namespace {
constexpr size_t kClipLimit = 16384;
constexpr auto kClipPoll = std::chrono::milliseconds(1200);
}  // namespace

void Session::setClip(const std::string& s) {
  if (!clip->Available() || s.size() > kClipLimit) return;
  {
    // Recorded before the write, so the watch does not echo it back.
    std::lock_guard lk(mu);
    clipLast = s;
  }
  auto r = clip->Write(s);
  if (!r) logLine("clipboard write failed: " + r.error());
}

void Session::pushClip(bool forced) {
  if (!clip->Available()) return;
  auto text = clip->Read();
  if (!text || text->empty() || text->size() > kClipLimit) return;
  bool same;
  {
    std::lock_guard lk(mu);
    same = *text == clipLast;
    clipLast = *text;
  }
  if (same && !forced) return;
  sealSend({{"t", "clip"}, {"s", *text}});
}

void Session::startClipWatch() {
  if (!clip->Available()) return;
  StopPtr stop;
  {
    std::lock_guard lk(mu);
    if (clipStop) return;
    clipStop = std::make_shared<StopSignal>();
    stop = clipStop;
  }
  pushClip(true);
  std::thread([self = shared_from_this(), stop] {
    while (!sleepStop(stop, kClipPoll)) self->pushClip(false);
  }).detach();
}

void Session::stopClipWatch() {
  std::lock_guard lk(mu);
  if (!clipStop) return;
  clipStop->fire();
  clipStop.reset();
}

}  // namespace qv
