// wmiBright: display brightness through PowerShell and the WMI monitor-brightness
// classes (Windows laptops and some monitors).
#pragma once

#include <memory>

#include "devices/command_runner.h"
#include "devices/devices.h"

namespace qv {

class wmiBright final : public Brightener {
 public:
  explicit wmiBright(CommandRunner run = trimmedRunner()) : run(std::move(run)) {}
  bool Available() override { return true; }
  std::vector<BrightScreen> Screens() override;
  void Set(int64_t screen, int64_t pct) override;

 private:
  CommandRunner run;
};

inline constexpr std::chrono::seconds kBrightCommandLimit{5};

// The command texts.
std::string wmiQueryCommand();
std::string wmiSetCommand(int64_t screen, int64_t pct);
// The query's output, one "instance|percent" line per screen.
std::vector<BrightScreen> parseWmiScreens(const std::string& out);
// The monitor identifier inside a WMI instance name ("DISPLAY\ABC1234\4&...").
std::string wmiMonName(const std::string& instance);

// wmiBright when its query finds a first screen with a known level, else noBright.
std::shared_ptr<Brightener> newWmiBrightener(CommandRunner run = trimmedRunner());

}  // namespace qv
