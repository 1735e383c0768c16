/*
 * Loads and saves the tray's two settings, and reads or writes the per-user autostart entry, all
 * through the Registry interface. loadSettings keeps the defaults for a missing key or a value of
 * the wrong type, and save ignores write failures. setAutostart writes the executable path in
 * quotes, and autostartEnabled strips those quotes and ignores ASCII letter case when it compares
 * the stored value with the path.
 */
#include "settings.h"

namespace qv::tray {
namespace {

// Folds only A to Z, so bytes outside ASCII compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Settings loadSettings(Registry& reg) {
    Settings s;
    // With no settings key both fields keep their false defaults.
    if (!reg.keyExists(kSettingsKey)) return s;
    auto mode = reg.read(kSettingsKey, "Mode");
    // Only the exact string "remote" selects remote, so "Remote" or a numeric value reads as LAN.
    s.Remote = mode && mode->kind == Registry::Value::String && mode->str == "remote";
    auto rem = reg.read(kSettingsKey, "Remember");
    // Only an integer value counts; a string "1" reads as false.
    s.Remember = rem && rem->kind == Registry::Value::Integer && rem->num != 0;
    return s;
}

void Settings::save(Registry& reg) const {
    // Failures leave the old values; the user is never bothered with them.
    (void)reg.writeString(kSettingsKey, "Mode", Remote ? "remote" : "lan");
    (void)reg.writeDword(kSettingsKey, "Remember", Remember ? 1 : 0);
}

bool sameExePath(std::string value, const std::string& exe) {
    // Strips every leading and trailing quote: "\"C:\\a.exe\"" becomes C:\a.exe, and a value made
    // only of quotes becomes empty.
    size_t b = value.find_first_not_of('"');
    if (b == std::string::npos) value.clear();
    else value = value.substr(b, value.find_last_not_of('"') - b + 1);
    if (value.size() != exe.size()) return false;
    for (size_t i = 0; i < value.size(); ++i)
        if (lower(value[i]) != lower(exe[i])) return false;
    return true;
}

bool autostartEnabled(Registry& reg, const std::expected<std::string, std::string>& exePath) {
    auto v = reg.read(kRunKey, kRunValue);
    if (!v || v->kind != Registry::Value::String) return false;
    // Without this program's own path, any non-empty string value counts as enabled.
    if (!exePath) return !v->str.empty();
    return sameExePath(v->str, *exePath);
}

std::expected<void, std::string> setAutostart(Registry& reg, bool on,
                                              const std::expected<std::string, std::string>& exePath) {
    if (on) {
        if (!exePath) return std::unexpected(exePath.error());
        // The quotes keep a path with spaces whole, and sameExePath strips them again when the
        // value is read back.
        auto r = reg.writeString(kRunKey, kRunValue, "\"" + *exePath + "\"");
        if (!r) return std::unexpected(r.error().text);
        return {};
    }
    auto r = reg.deleteValue(kRunKey, kRunValue);
    // A value that is already absent counts as success, so turning autostart off twice does not
    // fail.
    if (!r && !r.error().notFound) return std::unexpected(r.error().text);
    return {};
}

}  // namespace qv::tray
