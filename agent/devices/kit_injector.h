// kitInjector: the protocol's input names translated onto an input kit, with the
// kit operations' timings (click, key tap, typing) done the same on every platform.
#pragma once

#include <memory>

#include "devices/devices.h"
#include "devices/kit.h"

namespace qv {

class kitInjector final : public Injector {
 public:
  explicit kitInjector(std::shared_ptr<InputKit> kit) : kit(std::move(kit)) {}

  void Click(const std::string& button, bool dbl) override;
  std::pair<std::string, std::string> HostInfo() override;
  void KeyTap(const std::string& key, const std::vector<std::string>& mods) override;
  void KeyToggle(const std::string& key, bool down) override;
  void Media(const std::string& name) override;
  void MoveAbs(int64_t x, int64_t y) override;
  void MoveRel(int64_t dx, int64_t dy) override;
  std::pair<int64_t, int64_t> ScreenSize() override;
  void Scroll(int64_t dx, int64_t dy) override;
  void Toggle(const std::string& button, bool down) override;
  void TypeStr(const std::string& text) override;

 private:
  // The kit's key tap: modifiers (kit names), the key, 3 ms, modifiers up, key up, 10 ms.
  void tap(const std::string& key, const std::vector<std::string>& mods);

  std::shared_ptr<InputKit> kit;
};

// True when the kit name stands for a key at all: one character, or a vocabulary name
// with a key.
bool kitKeyExists(const std::string& name);

}  // namespace qv
