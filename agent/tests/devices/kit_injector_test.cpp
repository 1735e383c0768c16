/*
 * Tests kitInjector, which turns the phone's input commands into InputKit calls, together with the
 * key vocabulary tables. RecordingKit logs each kit call and pause as a short string and tracks
 * the pointer, which starts at 100,200. Each case builds a fresh Rig, so logs never carry over,
 * and compares the log with the expected sequence.
 */
#include <gtest/gtest.h>

#include <set>

#include "devices/kit_injector.h"
#include "devices/kit_vocab.h"

namespace qv {
namespace {

using Events = std::vector<std::string>;

// Records the kit events and pauses as text, e.g. "mod+ctrl", "key-a", "btn+left",
// "wait5", "char:e9".
class RecordingKit : public InputKit {
 public:
  Events ev;
  std::pair<int64_t, int64_t> at{100, 200};

  std::pair<int64_t, int64_t> pointer() override { return at; }
  void movePointer(int64_t x, int64_t y) override {
    at = {x, y};
    ev.push_back("move:" + std::to_string(x) + "," + std::to_string(y));
  }
  void button(KitButton b, bool down) override {
    static const char* n[] = {"left", "center", "right"};
    ev.push_back(std::string("btn") + (down ? "+" : "-") + n[static_cast<int>(b)]);
  }
  void wheel(int64_t dx, int64_t dy) override {
    ev.push_back("wheel:" + std::to_string(dx) + "," + std::to_string(dy));
  }
  void modifier(KitMod m, bool down) override {
    static const char* n[] = {"cmd", "alt", "ctrl", "shift"};
    ev.push_back(std::string("mod") + (down ? "+" : "-") + n[static_cast<int>(m)]);
  }
  bool key(const std::string& name, bool down) override {
    ev.push_back(std::string("key") + (down ? "+" : "-") + name);
    // Always reports the key as found, so an empty log comes from the injector's own lookups.
    return true;
  }
  void typeChar(char32_t c) override {
    char buf[16];
    // The code point is logged in lowercase hex, so é becomes "char:e9".
    std::snprintf(buf, sizeof buf, "char:%x", static_cast<unsigned>(c));
    ev.push_back(buf);
  }
  std::pair<int64_t, int64_t> screenSize() override { return {1366, 768}; }
  std::string osName() override { return "testos"; }
  void pause(std::chrono::milliseconds d) override { ev.push_back("wait" + std::to_string(d.count())); }
};

struct Rig {
  std::shared_ptr<RecordingKit> kit = std::make_shared<RecordingKit>();
  kitInjector inj{kit};
};

// Modifiers go down in a fixed order before the key, with a 3 ms hold, then come up in that same
// order, followed by a 10 ms pause. "meta" maps to cmd, and other names, including "cmd" and
// "Ctrl", are ignored. An unknown key, a vocabulary entry without a key, an empty name or two
// characters produce no events at all, not even modifiers.
TEST(KitInjector, KeyTapTranslationAndOrder) {
  struct Case {
    std::string key;
    std::vector<std::string> mods;
    Events want;
  } cases[] = {
      // Modifiers go down Windows key, Alt, Control, Shift whatever order they came in.
      {"a", {"ctrl", "meta"},
       {"mod+cmd", "mod+ctrl", "key+a", "wait3", "mod-cmd", "mod-ctrl", "key-a", "wait10"}},
      {"x", {"shift", "alt", "ctrl", "meta"},
       {"mod+cmd", "mod+alt", "mod+ctrl", "mod+shift", "key+x", "wait3", "mod-cmd", "mod-alt",
        "mod-ctrl", "mod-shift", "key-x", "wait10"}},
      {"a", {"cmd"}, {"key+a", "wait3", "key-a", "wait10"}},  // not a phone modifier name
      {"a", {"Ctrl", "none"}, {"key+a", "wait3", "key-a", "wait10"}},
      {"enter", {"shift"}, {"mod+shift", "key+enter", "wait3", "mod-shift", "key-enter", "wait10"}},
      {"esc", {}, {"key+esc", "wait3", "key-esc", "wait10"}},   // vocabulary pass-through
      {"é", {}, {"key+é", "wait3", "key-é", "wait10"}},          // one character
      {"audio_random", {"ctrl"}, {}},                             // no key anywhere
      {"lights_kbd_up", {}, {}},
      {"notakey", {"ctrl"}, {}},
      {"", {}, {}},
      {"ab", {}, {}},
  };
  for (const auto& c : cases) {
    Rig r;
    r.inj.KeyTap(c.key, c.mods);
    EXPECT_EQ(r.kit->ev, c.want) << c.key;
  }
}

// Modifier names are tried first ("meta" to cmd), then vocabulary names such as cmd and pagedown;
// lookup is case-sensitive, and an entry without a key is ignored.
TEST(KitInjector, KeyToggleLooksUpModifiersThenSpecialKeys) {
  struct Case {
    std::string key;
    bool down;
    Events want;
  } cases[] = {
      {"meta", true, {"key+cmd", "wait10"}},
      {"cmd", true, {"key+cmd", "wait10"}},
      {"shift", false, {"key-shift", "wait10"}},
      {"pagedown", true, {"key+pagedown", "wait10"}},
      {"Meta", true, {}},
      {"audio_rewind", true, {}},
  };
  for (const auto& c : cases) {
    Rig r;
    r.inj.KeyToggle(c.key, c.down);
    EXPECT_EQ(r.kit->ev, c.want) << c.key;
  }
}

// Phone media names map to audio_* keys and are tapped; a vocabulary name given directly is not
// accepted.
TEST(KitInjector, MediaNames) {
  struct Case {
    std::string name;
    Events want;
  } cases[] = {
      {"playpause", {"key+audio_play", "wait3", "key-audio_play", "wait10"}},
      {"volup", {"key+audio_vol_up", "wait3", "key-audio_vol_up", "wait10"}},
      {"voldown", {"key+audio_vol_down", "wait3", "key-audio_vol_down", "wait10"}},
      {"mute", {"key+audio_mute", "wait3", "key-audio_mute", "wait10"}},
      {"prev", {"key+audio_prev", "wait3", "key-audio_prev", "wait10"}},
      {"next", {"key+audio_next", "wait3", "key-audio_next", "wait10"}},
      {"stop", {}},
      {"audio_play", {}},
  };
  for (const auto& c : cases) {
    Rig r;
    r.inj.Media(c.name);
    EXPECT_EQ(r.kit->ev, c.want) << c.name;
  }
}

// An empty or unrecognised name, including "center" and "Right", means left, while "middle" maps
// to the centre button. A click is press, 5 ms, release, and a double click repeats it after 200
// ms. Toggle sends one event without a pause.
TEST(KitInjector, ButtonsClicksAndTimings) {
  struct Case {
    std::string b;
    bool dbl;
    Events want;
  } cases[] = {
      {"", false, {"btn+left", "wait5", "btn-left"}},
      {"middle", false, {"btn+center", "wait5", "btn-center"}},
      {"center", false, {"btn+left", "wait5", "btn-left"}},
      {"Right", false, {"btn+left", "wait5", "btn-left"}},
      {"right", true,
       {"btn+right", "wait5", "btn-right", "wait200", "btn+right", "wait5", "btn-right"}},
  };
  for (const auto& c : cases) {
    Rig r;
    r.inj.Click(c.b, c.dbl);
    EXPECT_EQ(r.kit->ev, c.want) << c.b;
  }
  Rig r;
  r.inj.Toggle("middle", true);
  r.inj.Toggle("left", false);
  EXPECT_EQ(r.kit->ev, (Events{"btn+center", "btn-left"}));
}

TEST(KitInjector, PointerWheelTextAndHost) {
  Rig r;
  r.inj.MoveRel(3, -4);
  r.inj.MoveRel(-200, 0);
  r.inj.MoveAbs(-1920, 1079);
  r.inj.Scroll(0, -2);
  r.inj.TypeStr("é→ü\xff!");  // the stray byte is not a character
  // MoveRel adds to the current pointer: 100+3, 200-4 gives 103,196, then -200 gives -97,196. The
  // log shows one 10 ms pause between the wheel and the characters and another after them, with
  // the invalid byte skipped.
  EXPECT_EQ(r.kit->ev, (Events{"move:103,196", "move:-97,196", "move:-1920,1079", "wheel:0,-2",
                               "wait10", "char:e9", "char:2192", "char:fc", "char:21", "wait10"}));
  EXPECT_EQ(r.inj.ScreenSize(), (std::pair<int64_t, int64_t>{1366, 768}));
  EXPECT_EQ(r.inj.HostInfo().second, "testos");
}

// The vocabulary has 106 unique names, exactly ten of which have no key (vk 0).
TEST(KitVocabulary, TablesAndTheHundredAndSixNames) {
  const auto& v = keyVocabulary();
  std::set<std::string_view> names;
  for (const auto& k : v) names.insert(k.name);
  EXPECT_EQ(v.size(), 106u);
  EXPECT_EQ(names.size(), 106u) << "names are unique";
  std::set<std::string_view> noKey;
  for (const auto& k : v)
    if (k.vk == 0) noKey.insert(k.name);
  EXPECT_EQ(noKey, (std::set<std::string_view>{"audio_rewind", "audio_forward", "audio_repeat",
                                               "audio_random", "num_clear", "lights_mon_up",
                                               "lights_mon_down", "lights_kbd_toggle",
                                               "lights_kbd_up", "lights_kbd_down"}));
  struct Vk {
    const char* n;
    int vk;
  } vks[] = {{"cmd", 0x5B}, {"rcmd", 0x5C}, {"command", 0x5B}, {"ralt", 0xA5}, {"rctrl", 0xA3},
             {"right_shift", 0xA1}, {"menu", 0x5D}, {"printscreen", 0x2C}, {"audio_pause", 0xB3},
             {"audio_stop", 0xB2}, {"numpad_9", 0x69}, {"num/", 0x6F}, {"num_enter", 0x0D},
             {"num_equal", 0xBB}, {"f24", 0x87}, {"numpad_lock", 0x90}};
  for (const auto& k : vks) {
    ASSERT_NE(vocabKey(k.n), nullptr) << k.n;
    EXPECT_EQ(vocabKey(k.n)->vk, k.vk) << k.n;
  }
  // Every special key is in the vocabulary; the three tables map as they should.
  for (const char* n : {"enter", "backspace", "escape", "tab", "up", "down", "left", "right",
                        "delete", "home", "end", "pageup", "pagedown", "space", "f5", "f11"}) {
    // specialKeyName returns special names unchanged but rejects "esc", even though it is in the
    // vocabulary. modifierName maps only the phone's names, and singleChar accepts exactly one
    // complete UTF-8 character.
    EXPECT_EQ(specialKeyName(n), n);
    EXPECT_NE(vocabKey(n), nullptr) << n;
  }
  EXPECT_EQ(specialKeyName("esc"), std::nullopt);
  EXPECT_EQ(modifierName("meta"), "cmd");
  EXPECT_EQ(modifierName("cmd"), std::nullopt);
  EXPECT_EQ(mediaName("playpause"), "audio_play");
  EXPECT_EQ(singleChar("€"), U'€');
  EXPECT_EQ(singleChar("\xe2\x82"), std::nullopt);
  EXPECT_EQ(singleChar("aa"), std::nullopt);
}

}  // namespace
}  // namespace qv
