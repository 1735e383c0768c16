#include "devices/x11/x11_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <map>
#include <string>

#include "devices/kit_vocab.h"

namespace qv {

namespace {

std::map<std::string, unsigned long, std::less<>> buildTable() {
  std::map<std::string, unsigned long, std::less<>> m = {
      {"backspace", XK_BackSpace}, {"delete", XK_Delete}, {"enter", XK_Return},
      {"tab", XK_Tab}, {"esc", XK_Escape}, {"escape", XK_Escape}, {"up", XK_Up},
      {"down", XK_Down}, {"right", XK_Right}, {"left", XK_Left}, {"home", XK_Home},
      {"end", XK_End}, {"pageup", XK_Prior}, {"pagedown", XK_Next},
      {"cmd", XK_Super_L}, {"lcmd", XK_Super_L}, {"rcmd", XK_Super_R}, {"command", XK_Super_L},
      {"alt", XK_Alt_L}, {"lalt", XK_Alt_L}, {"ralt", XK_Alt_R},
      {"ctrl", XK_Control_L}, {"lctrl", XK_Control_L}, {"rctrl", XK_Control_R},
      {"control", XK_Control_L},
      {"shift", XK_Shift_L}, {"lshift", XK_Shift_L}, {"rshift", XK_Shift_R},
      {"right_shift", XK_Shift_R},
      {"capslock", XK_Caps_Lock}, {"space", XK_space}, {"print", XK_Print},
      {"printscreen", XK_Print}, {"insert", XK_Insert}, {"menu", XK_Menu},
      {"audio_mute", XF86XK_AudioMute}, {"audio_vol_down", XF86XK_AudioLowerVolume},
      {"audio_vol_up", XF86XK_AudioRaiseVolume}, {"audio_play", XF86XK_AudioPlay},
      {"audio_stop", XF86XK_AudioStop}, {"audio_pause", XF86XK_AudioPlay},
      {"audio_prev", XF86XK_AudioPrev}, {"audio_next", XF86XK_AudioNext},
      {"num_lock", XK_Num_Lock}, {"numpad_lock", XK_Num_Lock},
      {"num.", XK_KP_Decimal}, {"num+", XK_KP_Add}, {"num-", XK_KP_Subtract},
      {"num*", XK_KP_Multiply}, {"num/", XK_KP_Divide},
      // The same keys the Windows kit presses: the main Enter and the "=" key.
      {"num_enter", XK_Return}, {"num_equal", XK_equal}};
  for (int i = 0; i < 24; ++i) m["f" + std::to_string(i + 1)] = XK_F1 + static_cast<unsigned long>(i);
  for (int i = 0; i < 10; ++i) {
    m["num" + std::to_string(i)] = XK_KP_0 + static_cast<unsigned long>(i);
    m["numpad_" + std::to_string(i)] = XK_KP_0 + static_cast<unsigned long>(i);
  }
  // The names without a key elsewhere press nothing here either, so a phone sees the
  // same behaviour on every computer.
  for (const auto& k : keyVocabulary())
    if (k.vk == 0) m.erase(std::string(k.name));
  return m;
}

}  // namespace

unsigned long x11KeysymFor(std::string_view name) {
  static const auto table = buildTable();
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

unsigned long x11KeysymForChar(char32_t c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000ul | c;
}

}  // namespace qv
