// The do-nothing twins, chosen when this computer offers no real back-end.
#include "core/console.h"
#include "devices/devices.h"
#include "platform/platform.h"

namespace qv {

namespace {

class noInjector final : public Injector {
 public:
  void Click(const std::string&, bool) override {}
  std::pair<std::string, std::string> HostInfo() override {
    return {platform::hostName(), hostOS()};
  }
  void KeyTap(const std::string&, const std::vector<std::string>&) override {}
  void KeyToggle(const std::string&, bool) override {}
  void Media(const std::string&) override {}
  void MoveAbs(int64_t, int64_t) override {}
  void MoveRel(int64_t, int64_t) override {}
  std::pair<int64_t, int64_t> ScreenSize() override { return {0, 0}; }
  void Scroll(int64_t, int64_t) override {}
  void Toggle(const std::string&, bool) override {}
  void TypeStr(const std::string&) override {}

 private:
  static std::string hostOS() {
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
  }
};

class noScreener final : public Screener {
 public:
  bool Available() override { return false; }
  std::expected<CapturedFrame, std::string> Capture(int64_t, int64_t, int64_t) override {
    return std::unexpected("screen capture is not available");
  }
  std::vector<DisplayInfo> Displays() override { return {}; }
};

class noBrightener final : public Brightener {
 public:
  bool Available() override { return false; }
  std::vector<BrightScreen> Screens() override { return {}; }
  void Set(int64_t, int64_t) override {}
};

class noClip final : public Clipper {
 public:
  bool Available() override { return false; }
  std::expected<std::string, std::string> Read() override { return std::string(); }
  std::expected<void, std::string> Write(const std::string&) override { return {}; }
};

}  // namespace

std::shared_ptr<Injector> newNoInjector() { return std::make_shared<noInjector>(); }
std::shared_ptr<Screener> newNoScreener() { return std::make_shared<noScreener>(); }
std::shared_ptr<Brightener> noBright() { return std::make_shared<noBrightener>(); }
std::shared_ptr<Clipper> noClipper() { return std::make_shared<noClip>(); }

}  // namespace qv
