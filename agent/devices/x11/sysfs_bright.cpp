#include "devices/x11/sysfs_bright.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

namespace qv {

namespace {

std::optional<int64_t> readNumber(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string s;
  if (!(f >> s)) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

class sysfsBright final : public Brightener {
 public:
  explicit sysfsBright(std::vector<std::filesystem::path> devs) : devs(std::move(devs)) {}
  bool Available() override { return true; }

  std::vector<BrightScreen> Screens() override {
    std::vector<BrightScreen> list;
    for (const auto& d : devs) {
      auto cur = readNumber(d / "brightness");
      auto max = readNumber(d / "max_brightness");
      int64_t pct = -1;
      if (cur && max && *max > 0) pct = (*cur * 100 + *max / 2) / *max;
      list.push_back({d.filename().string(), pct});
    }
    return list;
  }

  void Set(int64_t screen, int64_t pct) override {
    for (size_t i = 0; i < devs.size(); ++i)
      if (screen < 0 || static_cast<size_t>(screen) == i) write(devs[i], pct);
  }

 private:
  static void write(const std::filesystem::path& d, int64_t pct) {
    auto max = readNumber(d / "max_brightness");
    if (!max || *max <= 0) return;
    int64_t v = std::clamp<int64_t>((std::clamp<int64_t>(pct, 0, 100) * *max + 50) / 100, 0, *max);
    std::ofstream f(d / "brightness");
    f << v;
  }

  std::vector<std::filesystem::path> devs;
};

}  // namespace

std::shared_ptr<Brightener> newSysfsBright(const std::string& root) {
  std::vector<std::filesystem::path> devs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
    auto b = e.path() / "brightness";
    if (readNumber(e.path() / "max_brightness").value_or(0) > 0 && ::access(b.c_str(), W_OK) == 0)
      devs.push_back(e.path());
  }
  if (devs.empty()) return noBright();
  std::sort(devs.begin(), devs.end());
  return std::make_shared<sysfsBright>(std::move(devs));
}

}  // namespace qv
