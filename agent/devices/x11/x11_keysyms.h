// The input vocabulary as X keysyms.
#pragma once

#include <string_view>

namespace qv {

// The keysym of a vocabulary name; 0 for a name with no key (or not in the vocabulary).
unsigned long x11KeysymFor(std::string_view name);
// The keysym that types one character (Latin-1 keysyms equal their code points; the
// rest use the Unicode keysym range). Line feed, carriage return and tab give their
// keys.
unsigned long x11KeysymForChar(char32_t c);

}  // namespace qv
