// The input kit on X11: XTest events on a connection of its own.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <vector>

#include "devices/kit.h"
#include "devices/x11/x11_display.h"

namespace qv {

class X11InputKit final : public InputKit {
 public:
  explicit X11InputKit(std::unique_ptr<XConn> conn);

  std::pair<int64_t, int64_t> pointer() override;
  void movePointer(int64_t x, int64_t y) override;
  void button(KitButton b, bool down) override;
  void wheel(int64_t dx, int64_t dy) override;
  void modifier(KitMod m, bool down) override;
  bool key(const std::string& name, bool down) override;
  void typeChar(char32_t c) override;
  std::pair<int64_t, int64_t> screenSize() override;
  std::string osName() override { return "linux"; }
  void pause(std::chrono::milliseconds d) override;

 private:
  struct Code {
    unsigned kc = 0;
    bool shift = false;
  };
  // Where the keysym can be pressed: on the layout's own key (group 1, with Shift for
  // the second level) when `useLayout`, else on a spare keycode bound to it. Needs mu.
  Code codeFor(unsigned long sym, bool useLayout);
  unsigned spareFor(unsigned long sym);
  void keyEvent(unsigned kc, bool down);

  std::unique_ptr<XConn> x;
  unsigned shiftCode = 0;
  // Keycodes with no symbols, lent to characters the layout lacks. A binding stays
  // until its keycode is needed for another character: undoing it at once would race
  // with the receiving program's lookup of the key it just got.
  std::vector<unsigned> spare;
  std::list<unsigned long> lru;  // bound keysyms, most recent first
  std::map<unsigned long, unsigned> bound;
};

}  // namespace qv
