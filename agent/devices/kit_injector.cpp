// kitInjector: name translation and the timings of the kit operations.
#include "devices/kit_injector.h"

#include <array>

#include "devices/kit_vocab.h"
#include "platform/platform.h"

namespace qv {

using std::chrono::milliseconds;

// A vocabulary entry with code 0 names no key, so a name such as "audio_rewind" counts as missing.
bool kitKeyExists(const std::string& name) {
  if (singleChar(name)) return true;
  const VocabKey* v = vocabKey(name);
  return v && v->vk != 0;
}

void kitInjector::Click(const std::string& button, bool dbl) {
  KitButton b = buttonFor(button);
  kit->button(b, true);
  kit->pause(milliseconds(5));
  kit->button(b, false);
  if (!dbl) return;
  kit->pause(milliseconds(200));
  kit->button(b, true);
  kit->pause(milliseconds(5));
  kit->button(b, false);
}

std::pair<std::string, std::string> kitInjector::HostInfo() {
  return {platform::hostName(), kit->osName()};
}

void kitInjector::tap(const std::string& key, const std::vector<std::string>& mods) {
  // An unknown key is dropped before any modifier goes down, so no modifier is left pressed.
  if (!kitKeyExists(key)) return;
  std::array<bool, 4> want{};
  for (const auto& m : mods)
    if (auto km = kitModFor(m)) want[static_cast<size_t>(*km)] = true;
  static constexpr std::array<KitMod, 4> order{KitMod::cmd, KitMod::alt, KitMod::ctrl,
                                               KitMod::shift};
  // Modifiers go down in cmd, alt, ctrl, shift order and come up in that same order before the
  // key; key up is sent only if the kit accepted the key down.
  for (KitMod m : order)
    if (want[static_cast<size_t>(m)]) kit->modifier(m, true);
  bool pressed = kit->key(key, true);
  kit->pause(milliseconds(3));
  for (KitMod m : order)
    if (want[static_cast<size_t>(m)]) kit->modifier(m, false);
  if (pressed) kit->key(key, false);
  kit->pause(milliseconds(10));
}

void kitInjector::KeyTap(const std::string& key, const std::vector<std::string>& mods) {
  std::vector<std::string> kitMods;
  for (const auto& m : mods)
    if (auto n = modifierName(m)) kitMods.push_back(*n);
  // Example: KeyTap("c", {"ctrl", "meta"}) maps "meta" to "cmd" and presses cmd, ctrl, then c;
  // names with no mapping are dropped.
  tap(specialKeyName(key).value_or(key), kitMods);
}

void kitInjector::KeyToggle(const std::string& key, bool down) {
  // A modifier name is tried first, then a special key name, else the name as given.
  std::string name = modifierName(key).value_or(specialKeyName(key).value_or(key));
  if (!kitKeyExists(name)) return;
  kit->key(name, down);
  kit->pause(milliseconds(10));
}

void kitInjector::Media(const std::string& name) {
  if (auto k = mediaName(name)) tap(*k, {});
}

void kitInjector::MoveAbs(int64_t x, int64_t y) { kit->movePointer(x, y); }

void kitInjector::MoveRel(int64_t dx, int64_t dy) {
  // The new position is the kit's current one plus the offset.
  auto [x, y] = kit->pointer();
  kit->movePointer(x + dx, y + dy);
}

std::pair<int64_t, int64_t> kitInjector::ScreenSize() { return kit->screenSize(); }

void kitInjector::Scroll(int64_t dx, int64_t dy) {
  kit->wheel(dx, dy);
  kit->pause(milliseconds(10));
}

void kitInjector::Toggle(const std::string& button, bool down) {
  kit->button(buttonFor(button), down);
}

void kitInjector::TypeStr(const std::string& text) {
  // Bytes that are not valid UTF-8 are skipped; the 10 ms pause follows the whole text, not each
  // character.
  for (char32_t c : utf8Chars(text)) kit->typeChar(c);
  kit->pause(milliseconds(10));
}

}  // namespace qv
