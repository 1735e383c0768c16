// Session: opens, decodes and dispatches one phone's messages; hello, absolute moves and
// sealed replies. The stream, brightness and clipboard handlers live in session_*.cpp.
#include "core/session.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <unordered_map>

#include "core/cmd.h"
#include "core/console.h"

namespace qv {

namespace json = boost::json;

Session::Session(std::shared_ptr<const Sealer> sealer_, std::shared_ptr<Injector> inj_,
                 std::shared_ptr<Screener> scr_, std::shared_ptr<Brightener> br_,
                 std::shared_ptr<Clipper> clip_, SendFn send_)
    : sealer(std::move(sealer_)),
      inj(std::move(inj_)),
      scr(std::move(scr_)),
      br(std::move(br_)),
      clip(std::move(clip_)),
      send(std::move(send_)) {}

void Session::Handle(std::string_view payload) {
  auto plain = sealer->Open(payload);
  if (!plain) return;
  auto c = decodeCmd(*plain);
  if (!c) return;

  using Handler = void (*)(Session&, const Cmd&);
  static const std::unordered_map<std::string_view, Handler> table = {
      {"hello", [](Session& s, const Cmd&) { s.hello(); }},
      {"mv", [](Session& s, const Cmd& c) { s.inj->MoveRel(c.dx, c.dy); }},
      {"mvabs", [](Session& s, const Cmd& c) { s.moveAbs(c.nx, c.ny); }},
      {"click", [](Session& s, const Cmd& c) { s.inj->Click(c.b.empty() ? "left" : c.b, c.dbl); }},
      {"clickabs",
       [](Session& s, const Cmd& c) {
         s.moveAbs(c.nx, c.ny);
         s.inj->Click(c.b.empty() ? "left" : c.b, c.dbl);
       }},
      {"down", [](Session& s, const Cmd& c) { s.inj->Toggle(c.b.empty() ? "left" : c.b, true); }},
      {"up", [](Session& s, const Cmd& c) { s.inj->Toggle(c.b.empty() ? "left" : c.b, false); }},
      {"scroll", [](Session& s, const Cmd& c) { s.inj->Scroll(c.dx, c.dy); }},
      {"key", [](Session& s, const Cmd& c) { s.inj->KeyTap(c.k, c.mods); }},
      {"kdown", [](Session& s, const Cmd& c) { s.inj->KeyToggle(c.k, true); }},
      {"kup", [](Session& s, const Cmd& c) { s.inj->KeyToggle(c.k, false); }},
      {"text", [](Session& s, const Cmd& c) { s.inj->TypeStr(c.s); }},
      {"media", [](Session& s, const Cmd& c) { s.inj->Media(c.k); }},
      {"view",
       [](Session& s, const Cmd& c) {
         if (c.on) s.startStream(c.fps, c.q, c.scale, c.d);
         else s.stopStream();
       }},
      {"bright", [](Session& s, const Cmd& c) { s.setBrightness(c.v, c.bd); }},
      {"brightend", [](Session& s, const Cmd& c) { s.selectBackend(c.be); }},
      {"clip", [](Session& s, const Cmd& c) { s.setClip(c.s); }},
      {"clipget", [](Session& s, const Cmd&) { s.pushClip(true); }},
      {"clipwatch",
       [](Session& s, const Cmd& c) {
         if (c.on) s.startClipWatch();
         else s.stopClipWatch();
       }},
      {"ping",
       [](Session& s, const Cmd& c) {
         s.sealSend(json::object{{"t", "pong"}, {"i", c.i}});
       }},
  };
  if (auto it = table.find(c->t); it != table.end()) it->second(*this, *c);
}

void Session::hello() {
  paired.store(true);
  auto [sw, sh] = inj->ScreenSize();
  auto [name, os] = inj->HostInfo();
  auto displays = scr->Displays();

  json::object w;
  w["t"] = "welcome";
  w["name"] = name;
  w["os"] = os;
  w["screen"] = json::object{{"w", sw}, {"h", sh}};
  json::array screens;
  for (const auto& d : displays) screens.push_back(json::object{{"w", d.W}, {"h", d.H}});
  w["screens"] = std::move(screens);
  w["cap"] = json::object{{"keyhold", true},
                          {"screen", scr->Available()},
                          {"bright", br->Available()},
                          {"clip", clip->Available()}};
  for (auto& kv : brightSnapshot()) w[kv.key()] = kv.value();
  if (BackendChooser* ch = br->chooser()) {
    auto list = ch->Backends();
    if (list.size() >= 2) {
      json::array arr;
      for (const auto& b : list)
        arr.push_back(json::object{{"id", b.ID}, {"label", b.Label}, {"kind", b.Kind}});
      w["backends"] = std::move(arr);
      w["backend"] = ch->Active();
    }
  }
  sealSend(w);
  logLine("paired with a phone");
  emit("event", "paired");
}

void Session::moveAbs(double nx, double ny) {
  nx = std::clamp(nx, 0.0, 1.0);
  ny = std::clamp(ny, 0.0, 1.0);
  int64_t want;
  {
    std::lock_guard lk(mu);
    want = display;
  }
  DisplayInfo r;
  auto list = scr->Displays();
  if (!list.empty()) {
    if (want < 0 || want >= static_cast<int64_t>(list.size())) want = 0;
    r = list[static_cast<size_t>(want)];
  } else {
    auto [w, h] = inj->ScreenSize();
    r = DisplayInfo{0, 0, w, h};
  }
  auto place = [](double n, int64_t size) {
    auto p = static_cast<int64_t>(n * static_cast<double>(size));  // truncates toward zero
    if (p >= size) p = size - 1;
    if (p < 0) p = 0;
    return p;
  };
  inj->MoveAbs(r.X + place(nx, r.W), r.Y + place(ny, r.H));
}

void Session::sealSend(const json::object& value) {
  auto frame = sealer->Seal(encodeReply(value));
  if (!frame) return;
  if (send) send(*frame);
}

void Session::Close() {
  stopStream();
  stopClipWatch();
}

}  // namespace qv
