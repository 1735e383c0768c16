// Recording fakes of the four device back-ends, for session tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devices/devices.h"

namespace qv::test {

// Records every call as text, e.g. "MoveRel(3,4)", "Click(left,1)", "KeyTap(a,ctrl+shift)".
class RecordingInjector : public Injector {
 public:
  // Public so tests can set them; ScreenSize and HostInfo return them unchanged.
  std::pair<int64_t, int64_t> screen{1920, 1080};
  std::string host = "testhost", os = "windows";

  // Returns a copy taken under the lock, so a test can inspect it while other threads are still
  // recording.
  std::vector<std::string> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

  // Booleans go through num as 1 or 0, so a double click is recorded as "Click(left,1)".
  void Click(const std::string& b, bool dbl) override { rec("Click(" + b + "," + num(dbl) + ")"); }
  std::pair<std::string, std::string> HostInfo() override { return {host, os}; }
  // Modifiers are joined with "+"; with none the record ends in a bare comma, as in "KeyTap(a,)".
  void KeyTap(const std::string& k, const std::vector<std::string>& mods) override {
    std::string m;
    for (const auto& x : mods) m += (m.empty() ? "" : "+") + x;
    rec("KeyTap(" + k + "," + m + ")");
  }
  void KeyToggle(const std::string& k, bool down) override {
    rec("KeyToggle(" + k + "," + num(down) + ")");
  }
  void Media(const std::string& n) override { rec("Media(" + n + ")"); }
  void MoveAbs(int64_t x, int64_t y) override { rec("MoveAbs(" + num(x) + "," + num(y) + ")"); }
  void MoveRel(int64_t dx, int64_t dy) override {
    rec("MoveRel(" + num(dx) + "," + num(dy) + ")");
  }
  std::pair<int64_t, int64_t> ScreenSize() override { return screen; }
  void Scroll(int64_t dx, int64_t dy) override { rec("Scroll(" + num(dx) + "," + num(dy) + ")"); }
  void Toggle(const std::string& b, bool down) override {
    rec("Toggle(" + b + "," + num(down) + ")");
  }
  void TypeStr(const std::string& s) override { rec("TypeStr(" + s + ")"); }

 private:
  static std::string num(int64_t v) { return std::to_string(v); }
  void rec(std::string s) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Reports one 1920 by 1080 display by default. Capture ignores its arguments and always returns
// the same four-byte payload, sized 2 by 2.
class FakeScreener : public Screener {
 public:
  bool available = true;
  std::vector<DisplayInfo> displays{{0, 0, 1920, 1080}};
  bool Available() override { return available; }
  std::expected<CapturedFrame, std::string> Capture(int64_t, int64_t, int64_t) override {
    return CapturedFrame{{0xff, 0xd8, 0xff, 0xd9}, 2, 2};
  }
  std::vector<DisplayInfo> Displays() override { return displays; }
};

class FakeChooser : public BackendChooser {
 public:
  std::vector<BrightBackend> list;
  std::string active;
  std::string Active() override { return active; }
  std::vector<BrightBackend> Backends() override { return list; }
  // Only an id present in the list, matched exactly, becomes active. An unknown id returns false
  // and leaves active unchanged.
  bool Select(const std::string& id) override {
    for (const auto& b : list)
      if (b.ID == id) {
        active = id;
        return true;
      }
    return false;
  }
};

// Unavailable by default. Set only records the (screen, percent) pair and changes nothing that
// Screens returns. chooser stays null until a test sets choice, and the console test shows
// emitBrightness then writes nothing.
class FakeBrightener : public Brightener {
 public:
  bool available = false;
  std::vector<BrightScreen> screens;
  FakeChooser* choice = nullptr;  // the chooser face, when set
  std::vector<std::pair<int64_t, int64_t>> sets() {
    std::lock_guard lk(mu_);
    return sets_;
  }
  bool Available() override { return available; }
  std::vector<BrightScreen> Screens() override { return screens; }
  void Set(int64_t screen, int64_t pct) override {
    std::lock_guard lk(mu_);
    sets_.emplace_back(screen, pct);
  }
  BackendChooser* chooser() override { return choice; }

 private:
  std::mutex mu_;
  std::vector<std::pair<int64_t, int64_t>> sets_;
};

// Unavailable by default. Write records every text and replaces text, and it never fails. Read
// returns the latest text, or whatever a test set directly.
class FakeClipper : public Clipper {
 public:
  bool available = false;
  std::string text;
  std::vector<std::string> writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }
  bool Available() override { return available; }
  std::expected<std::string, std::string> Read() override {
    std::lock_guard lk(mu_);
    return text;
  }
  std::expected<void, std::string> Write(const std::string& t) override {
    std::lock_guard lk(mu_);
    writes_.push_back(t);
    text = t;
    return {};
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

}  // namespace qv::test
