// The decoded form of one incoming session message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Cmd {
  std::string t;
  int64_t dx = 0, dy = 0;
  int64_t x = 0, y = 0;
  double nx = 0, ny = 0;
  std::string b;
  bool dbl = false;  // key "double"
  std::string k;
  std::vector<std::string> mods;
  std::string s;
  bool on = false;
  int64_t fps = 0, q = 0, scale = 0, d = 0;
  int64_t v = 0;
  std::optional<int64_t> bd;
  std::string be;
  int64_t i = 0;
};

// Decodes a JSON object into a fresh Cmd. Keys match without regard to letter case and
// unknown keys are ignored; null leaves a field at its default. Any value of the wrong
// JSON type, a fraction or exponent in an integer key, or a number out of range makes the
// whole message fail (nullopt). Of a key given twice the last one counts.
std::optional<Cmd> decodeCmd(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace qv
