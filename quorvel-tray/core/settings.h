#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace qv::tray {

// The current user's registry, as far as the tray needs it. Keys are paths under HKEY_CURRENT_USER.
class Registry {
public:
    struct Value {
        enum Kind { String, Integer, Other } kind = Other;
        std::string str;
        uint64_t num = 0;
    };
    struct Error {
        std::string text;
        bool notFound = false;
    };
    virtual ~Registry() = default;
    virtual bool keyExists(const std::string& key) = 0;
    virtual std::optional<Value> read(const std::string& key, const std::string& name) = 0;
    virtual std::expected<void, Error> writeString(const std::string& key, const std::string& name,
                                                   const std::string& value) = 0;
    virtual std::expected<void, Error> writeDword(const std::string& key, const std::string& name,
                                                  uint32_t value) = 0;
    virtual std::expected<void, Error> deleteValue(const std::string& key, const std::string& name) = 0;
};

inline constexpr const char* kSettingsKey = "Software\\Quorvel";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "Quorvel";

struct Settings {
    bool Remote = false;
    bool Remember = false;
    void save(Registry& reg) const;
};

Settings loadSettings(Registry& reg);

// exePath: this program's full path, or an error when it cannot be found.
bool autostartEnabled(Registry& reg, const std::expected<std::string, std::string>& exePath);
std::expected<void, std::string> setAutostart(Registry& reg, bool on,
                                              const std::expected<std::string, std::string>& exePath);

// Whether a Run value names the executable: quotes at both ends stripped, letter case ignored.
bool sameExePath(std::string value, const std::string& exe);

}  // namespace qv::tray
