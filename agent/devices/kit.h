// The input kit: the few primitive operations a platform offers for injecting input,
// under kitInjector. The timings and orderings of clicks, key taps and typing live in
// kitInjector, so every platform behaves alike; a kit only makes single events.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace qv {

enum class KitButton { left, center, right };

// The modifier keys a key tap presses, in the order they are pressed.
enum class KitMod { cmd, alt, ctrl, shift };

class InputKit {
 public:
  virtual ~InputKit() = default;
  virtual std::pair<int64_t, int64_t> pointer() = 0;
  virtual void movePointer(int64_t x, int64_t y) = 0;
  virtual void button(KitButton b, bool down) = 0;
  // dx notches horizontally (positive = right), then dy vertically (positive = away
  // from the user).
  virtual void wheel(int64_t dx, int64_t dy) = 0;
  virtual void modifier(KitMod m, bool down) = 0;
  // One key of the vocabulary or a single character (UTF-8); a character that needs
  // Shift in the current layout gets it pressed around it. False when the name has no
  // key here, in which case nothing happened.
  virtual bool key(const std::string& name, bool down) = 0;
  // Presses and releases one character, whatever the keyboard layout.
  virtual void typeChar(char32_t c) = 0;
  virtual std::pair<int64_t, int64_t> screenSize() = 0;
  virtual std::string osName() = 0;
  virtual void pause(std::chrono::milliseconds d) = 0;
};

}  // namespace qv
