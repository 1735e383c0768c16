// The four device back-ends the sessions drive, and their records.
//
// One implementation of each is made at start-up (makeDevices) and shared by every
// session for the whole process: every operation may be called from several threads at
// once, and implementations keep no per-session state. No operation throws.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// One display's rectangle in desktop pixel coordinates.
struct DisplayInfo {
  int64_t X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const DisplayInfo&) const = default;
};

// Pointer, keyboard and host information. Operations report no failure: a kit error is
// swallowed. Button, key, modifier and media names are the protocol's names.
// Operations may block briefly (the click and key pauses of a few milliseconds).
class Injector {
 public:
  virtual ~Injector() = default;
  virtual void Click(const std::string& button, bool dbl) = 0;
  // Host name (empty when unknown) and operating-system name.
  virtual std::pair<std::string, std::string> HostInfo() = 0;
  virtual void KeyTap(const std::string& key, const std::vector<std::string>& mods) = 0;
  virtual void KeyToggle(const std::string& key, bool down) = 0;
  virtual void Media(const std::string& name) = 0;
  virtual void MoveAbs(int64_t x, int64_t y) = 0;
  virtual void MoveRel(int64_t dx, int64_t dy) = 0;
  // Size of the main display in pixels.
  virtual std::pair<int64_t, int64_t> ScreenSize() = 0;
  virtual void Scroll(int64_t dx, int64_t dy) = 0;
  virtual void Toggle(const std::string& button, bool down) = 0;
  virtual void TypeStr(const std::string& text) = 0;
};

struct CapturedFrame {
  std::vector<unsigned char> jpeg;
  int64_t w = 0, h = 0;
};

// Screen capture. Capture blocks for one capture and encode; an error is returned as text.
class Screener {
 public:
  virtual ~Screener() = default;
  virtual bool Available() = 0;
  virtual std::expected<CapturedFrame, std::string> Capture(int64_t display, int64_t scale,
                                                            int64_t quality) = 0;
  // The display list; its order gives the display index of the session messages.
  virtual std::vector<DisplayInfo> Displays() = 0;
};

struct BrightScreen {
  std::string Name;  // monitor identifier, may be empty
  int64_t Pct = -1;  // current brightness, -1 when unknown
};

struct BrightBackend {
  std::string ID, Label, Kind;
};

// Optional second face of a Brightener that offers several mechanisms.
class BackendChooser {
 public:
  virtual ~BackendChooser() = default;
  virtual std::string Active() = 0;
  virtual std::vector<BrightBackend> Backends() = 0;
  virtual bool Select(const std::string& id) = 0;
};

// Display brightness. Screens and Set may block (child processes, up to 5 s each).
class Brightener {
 public:
  virtual ~Brightener() = default;
  virtual bool Available() = 0;
  virtual std::vector<BrightScreen> Screens() = 0;
  // screen -1 means every screen.
  virtual void Set(int64_t screen, int64_t pct) = 0;
  // The chooser face, or null when this back-end offers no choice of mechanisms.
  virtual BackendChooser* chooser() { return nullptr; }
};

// Clipboard text. Read and Write may block (child processes, up to 3 s each).
class Clipper {
 public:
  virtual ~Clipper() = default;
  virtual bool Available() = 0;
  virtual std::expected<std::string, std::string> Read() = 0;
  // Empty on success, else the error text.
  virtual std::expected<void, std::string> Write(const std::string& text) = 0;
};

struct Devices {
  std::shared_ptr<Injector> inj;
  std::shared_ptr<Screener> scr;
  std::shared_ptr<Brightener> br;
  std::shared_ptr<Clipper> clip;  // never null: noClipper stands in for a missing one
};

// Makes the back-ends once, in the order injector, screener, brightener, clipper, each
// probing what this computer offers and falling back to its do-nothing twin.
Devices makeDevices();

// Do-nothing twins.
std::shared_ptr<Injector> newNoInjector();
std::shared_ptr<Screener> newNoScreener();
std::shared_ptr<Brightener> noBright();
std::shared_ptr<Clipper> noClipper();

}  // namespace qv
