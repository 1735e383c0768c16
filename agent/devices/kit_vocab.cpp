// Translation tables of the input names.
#include "devices/kit_vocab.h"

#include <algorithm>
#include <map>

namespace qv {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Each special key maps to itself, so specialKeyName only decides which names pass through
// unchanged; "esc" and "f1" are not among them.
const Table& specialKeys() {
  static const Table t = [] {
    Table m;
    for (const char* n : {"enter", "backspace", "escape", "tab", "up", "down", "left", "right",
                          "delete", "home", "end", "pageup", "pagedown", "space", "f5", "f11"})
      m.emplace(n, n);
    return m;
  }();
  return t;
}

const Table& modifiers() {
  // Only "meta" is renamed, to the kit's "cmd".
  static const Table t{{"ctrl", "ctrl"}, {"alt", "alt"}, {"shift", "shift"}, {"meta", "cmd"}};
  return t;
}

const Table& media() {
  // Maps the media names onto vocabulary names, each of which has a non-zero code.
  static const Table t{{"volup", "audio_vol_up"},     {"voldown", "audio_vol_down"},
                       {"mute", "audio_mute"},        {"playpause", "audio_play"},
                       {"prev", "audio_prev"},        {"next", "audio_next"}};
  return t;
}

// Returns a copy of the mapped name, or nothing when k is absent.
std::optional<std::string> lookup(const Table& t, const std::string& k) {
  auto it = t.find(k);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// vocabKey returns the first entry with a matching name, so entry order decides a name's code;
// aliases such as "esc" and "escape" share one code.
std::vector<VocabKey> buildVocabulary() {
  std::vector<VocabKey> v = {
      {"backspace", 0x08}, {"delete", 0x2E}, {"enter", 0x0D}, {"tab", 0x09},
      {"esc", 0x1B}, {"escape", 0x1B}, {"up", 0x26}, {"down", 0x28}, {"right", 0x27},
      {"left", 0x25}, {"home", 0x24}, {"end", 0x23}, {"pageup", 0x21}, {"pagedown", 0x22}};
  static const char* const fkeys[24] = {"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",
                                        "f9",  "f10", "f11", "f12", "f13", "f14", "f15", "f16",
                                        "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24"};
  // f1 to f24 take consecutive codes from 0x70, so f24 gets 0x87.
  for (int i = 0; i < 24; ++i) v.push_back({fkeys[i], static_cast<uint8_t>(0x70 + i)});
  // Entries with code 0 keep their names, but kitKeyExists treats them as having no key.
  v.insert(v.end(), {
      {"cmd", 0x5B}, {"lcmd", 0x5B}, {"rcmd", 0x5C}, {"command", 0x5B},
      {"alt", 0x12}, {"lalt", 0xA4}, {"ralt", 0xA5},
      {"ctrl", 0x11}, {"lctrl", 0xA2}, {"rctrl", 0xA3}, {"control", 0x11},
      {"shift", 0x10}, {"lshift", 0xA0}, {"rshift", 0xA1}, {"right_shift", 0xA1},
      {"capslock", 0x14}, {"space", 0x20}, {"print", 0x2C}, {"printscreen", 0x2C},
      {"insert", 0x2D}, {"menu", 0x5D},
      {"audio_mute", 0xAD}, {"audio_vol_down", 0xAE}, {"audio_vol_up", 0xAF},
      {"audio_play", 0xB3}, {"audio_stop", 0xB2}, {"audio_pause", 0xB3},
      {"audio_prev", 0xB1}, {"audio_next", 0xB0}, {"audio_rewind", 0},
      {"audio_forward", 0}, {"audio_repeat", 0}, {"audio_random", 0}});
  static const char* const nums[10] = {"num0", "num1", "num2", "num3", "num4",
                                       "num5", "num6", "num7", "num8", "num9"};
  static const char* const pads[10] = {"numpad_0", "numpad_1", "numpad_2", "numpad_3",
                                       "numpad_4", "numpad_5", "numpad_6", "numpad_7",
                                       "numpad_8", "numpad_9"};
  for (int i = 0; i < 10; ++i) v.push_back({nums[i], static_cast<uint8_t>(0x60 + i)});
  v.push_back({"num_lock", 0x90});
  // The numpad_ names repeat the codes of num0 to num9.
  for (int i = 0; i < 10; ++i) v.push_back({pads[i], static_cast<uint8_t>(0x60 + i)});
  v.insert(v.end(), {
      {"numpad_lock", 0x90}, {"num.", 0x6E}, {"num+", 0x6B}, {"num-", 0x6D}, {"num*", 0x6A},
      {"num/", 0x6F}, {"num_clear", 0}, {"num_enter", 0x0D}, {"num_equal", 0xBB},
      {"lights_mon_up", 0}, {"lights_mon_down", 0}, {"lights_kbd_toggle", 0},
      {"lights_kbd_up", 0}, {"lights_kbd_down", 0}});
  return v;
}

}  // namespace

std::optional<std::string> specialKeyName(const std::string& phone) {
  return lookup(specialKeys(), phone);
}
std::optional<std::string> modifierName(const std::string& phone) {
  return lookup(modifiers(), phone);
}
std::optional<std::string> mediaName(const std::string& phone) { return lookup(media(), phone); }

// Any name other than "right" or "middle", including "left" and unknown names, is the left button.
KitButton buttonFor(const std::string& name) {
  if (name == "right") return KitButton::right;
  if (name == "middle") return KitButton::center;
  return KitButton::left;
}

// Side-specific names map onto the one modifier, so "lctrl" and "rctrl" both press ctrl; other
// names give nothing.
std::optional<KitMod> kitModFor(const std::string& name) {
  if (name == "alt" || name == "lalt" || name == "ralt") return KitMod::alt;
  if (name == "ctrl" || name == "lctrl" || name == "rctrl") return KitMod::ctrl;
  if (name == "shift" || name == "lshift" || name == "rshift") return KitMod::shift;
  if (name == "cmd" || name == "lcmd" || name == "rcmd") return KitMod::cmd;
  return std::nullopt;
}

const std::vector<VocabKey>& keyVocabulary() {
  static const std::vector<VocabKey> v = buildVocabulary();
  return v;
}

// A linear search over the static vector; the returned pointer stays valid for the whole process.
const VocabKey* vocabKey(std::string_view name) {
  const auto& v = keyVocabulary();
  auto it = std::find_if(v.begin(), v.end(), [&](const VocabKey& k) { return k.name == name; });
  return it == v.end() ? nullptr : &*it;
}

std::u32string utf8Chars(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a continuation byte or 0xF8 and up gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // An invalid or truncated sequence skips only its first byte, so decoding resumes at the next
    // byte.
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
      ++i;
      continue;
    }
    // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four; C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cb & 0x3F);
    }
    static const char32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, values past 0x10FFFF and surrogates 0xD800–0xDFFF are rejected; C0 80
    // decodes to 0, below the two-byte minimum 0x80.
    if (!ok || c < minFor[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::optional<char32_t> singleChar(std::string_view name) {
  // More than four bytes cannot be one UTF-8 character.
  if (name.empty() || name.size() > 4) return std::nullopt;
  auto cs = utf8Chars(name);
  // Every byte must belong to the one character.
  if (cs.size() != 1) return std::nullopt;
  char32_t c = cs[0];
  size_t want = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  // The byte count must match the character's own encoding: "a" followed by a lone 0x80 decodes to
  // just "a", but its two bytes against the one wanted are rejected.
  if (want != name.size()) return std::nullopt;
  return c;
}

}  // namespace qv
