// The names that travel in the session messages and their translation into the input
// kit's vocabulary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/kit.h"

namespace qv {

// Phone name -> kit name. A name missing from a table yields nullopt.
std::optional<std::string> specialKeyName(const std::string& phone);
std::optional<std::string> modifierName(const std::string& phone);
std::optional<std::string> mediaName(const std::string& phone);

// "right" and "middle" are the right and centre buttons, everything else the left one.
KitButton buttonFor(const std::string& name);

// Modifier names a key tap understands ("none" and unknown names give nullopt).
std::optional<KitMod> kitModFor(const std::string& name);

// The kit's multi-character key names with their Windows virtual key; 0 marks a name
// with no key on any platform (it presses nothing).
struct VocabKey {
  std::string_view name;
  uint8_t vk;
};
const std::vector<VocabKey>& keyVocabulary();
// The entry of a vocabulary name, or null.
const VocabKey* vocabKey(std::string_view name);

// The code point of a name made of exactly one UTF-8 character, else nullopt.
std::optional<char32_t> singleChar(std::string_view name);
// The code points of a UTF-8 text; invalid bytes are skipped.
std::u32string utf8Chars(std::string_view text);

}  // namespace qv
