// Brightness of a Session: slider bursts are coalesced so that only the latest wanted
// value per screen is applied, by one worker per session.
#include <algorithm>
#include <thread>

#include "core/console.h"
#include "core/session.h"

namespace qv {

void Session::setBrightness(int64_t v, std::optional<int64_t> bd) {
  if (!br->Available()) return;
  int64_t target = -1;
  if (bd && *bd >= 0) {
    auto count = static_cast<int64_t>(br->Screens().size());
    if (*bd < count) target = *bd;
  }
  {
    std::lock_guard lk(mu);
    int64_t value = std::clamp<int64_t>(v, 5, 100);
    if (target < 0) {
      // "All screens" supersedes every pending single-screen value.
      brightWant.clear();
      brightWant[-1] = value;
    } else {
      brightWant[target] = value;
    }
    if (brightBusy) return;
    brightBusy = true;
  }
  std::thread([self = shared_from_this()] { self->brightWorker(); }).detach();
}

void Session::brightWorker() {
  for (;;) {
    int64_t screen, value;
    {
      std::lock_guard lk(mu);
      if (brightWant.empty()) {
        brightBusy = false;
        return;
      }
      auto it = brightWant.find(-1);
      if (it == brightWant.end()) it = brightWant.begin();
      screen = it->first;
      value = it->second;
      brightWant.erase(it);
    }
    br->Set(screen, value);
  }
}

boost::json::object Session::brightSnapshot() {
  boost::json::object o;
  auto screens = br->Screens();
  if (screens.empty()) return o;
  if (screens[0].Pct >= 0) o["bright"] = screens[0].Pct;
  if (screens.size() >= 2) {
    boost::json::array list;
    for (const auto& s : screens) list.push_back(boost::json::object{{"name", s.Name}, {"v", s.Pct}});
    o["brights"] = std::move(list);
  }
  return o;
}

void Session::selectBackend(const std::string& be) {
  auto* ch = br->chooser();
  if (!ch || be.empty() || !ch->Select(be)) return;
  auto active = ch->Active();
  emit("brightness", active);
  boost::json::object reply{{"t", "brightend"}, {"backend", active}};
  for (auto& kv : brightSnapshot()) reply[kv.key()] = kv.value();
  sealSend(reply);
}

}  // namespace qv
