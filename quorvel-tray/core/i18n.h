#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qv::tray {

using strs = std::map<std::string, std::string, std::less<>>;

const strs& englishTable();
const strs& frenchTable();

// Lower-cases the code; anything starting with "fr" selects French, everything else English.
void setLang(std::string_view code);
bool frenchActive();

// Text of a key in the active table (UTF-8); an unknown key yields the key itself.
std::string T(std::string_view key);

// -lang, then QUORVEL_LANG, then the system's preferred interface language; empty counts as absent.
std::string chooseLanguage(std::string_view flag, std::string_view env,
                           const std::function<std::string()>& uiLanguage);

// The clients_n text with the count in place of "%d".
std::string clientsText(int n);

}  // namespace qv::tray
