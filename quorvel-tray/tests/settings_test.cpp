/*
 * Checks how tray settings and the autostart Run entry are read and written, using an in-memory
 * registry. FakeRegistry maps each key to its value names and Values. failWrites makes every write
 * and delete fail with an access-denied error. This lets the tests show how loadSettings, save,
 * autostartEnabled and setAutostart handle wrong value types, missing keys and failed writes.
 */
#include <gtest/gtest.h>

#include <map>

#include "settings.h"

using namespace qv::tray;

namespace {

class FakeRegistry : public Registry {
public:
    std::map<std::string, std::map<std::string, Value>> keys;
    // When set, writeString, writeDword and deleteValue all fail with the same error and leave the
    // map untouched.
    bool failWrites = false;

    bool keyExists(const std::string& key) override { return keys.count(key) > 0; }
    std::optional<Value> read(const std::string& key, const std::string& name) override {
        auto k = keys.find(key);
        if (k == keys.end()) return std::nullopt;
        auto v = k->second.find(name);
        if (v == k->second.end()) return std::nullopt;
        return v->second;
    }
    std::expected<void, Error> writeString(const std::string& key, const std::string& name,
                                           const std::string& value) override {
        if (failWrites) return std::unexpected(Error{"Access is denied.", false});
        keys[key][name] = Value{Value::String, value, 0};
        return {};
    }
    std::expected<void, Error> writeDword(const std::string& key, const std::string& name, uint32_t value) override {
        if (failWrites) return std::unexpected(Error{"Access is denied.", false});
        keys[key][name] = Value{Value::Integer, "", value};
        return {};
    }
    std::expected<void, Error> deleteValue(const std::string& key, const std::string& name) override {
        if (failWrites) return std::unexpected(Error{"Access is denied.", false});
        auto k = keys.find(key);
        // A missing key or value gives an Error whose flag is true, unlike the access-denied case;
        // setAutostart(false) still succeeds on an absent value.
        if (k == keys.end() || !k->second.erase(name)) return std::unexpected(Error{"not found", true});
        return {};
    }
};

// The tray's own path as an expected value; the tests pass std::unexpected instead to model a path
// that could not be found.
const std::expected<std::string, std::string> kExe = std::string("C:\\Users\\Ann\\AppData\\Local\\Quorvel\\quorvel-tray.exe");

}  // namespace

TEST(Settings, LoadCases) {
    using V = Registry::Value;
    struct Case {
        const char* name;
        std::optional<V> mode, remember;
        bool remote, rem;
    };
    // Mode means remote only for the exact lower-case string "remote". Remember counts only as a
    // non-zero Integer, including a value above 32 bits; a String "1" does not count.
    const Case cases[] = {
        {"remote and remember", V{V::String, "remote", 0}, V{V::Integer, "", 1}, true, true},
        {"capital R is LAN", V{V::String, "Remote", 0}, V{V::Integer, "", 0}, false, false},
        {"lan", V{V::String, "lan", 0}, std::nullopt, false, false},
        {"wrong types", V{V::Other, "", 0}, V{V::String, "1", 0}, false, false},
        {"64-bit integer", std::nullopt, V{V::Integer, "", 1ull << 40}, false, true},
    };
    for (const auto& c : cases) {
        FakeRegistry reg;
        // Creates the settings key with no values, so the key exists even in cases that set
        // neither value.
        reg.keys[kSettingsKey];
        if (c.mode) reg.keys[kSettingsKey]["Mode"] = *c.mode;
        if (c.remember) reg.keys[kSettingsKey]["Remember"] = *c.remember;
        Settings s = loadSettings(reg);
        EXPECT_EQ(s.Remote, c.remote) << c.name;
        EXPECT_EQ(s.Remember, c.rem) << c.name;
    }
    // With no settings key at all, both fields default to false.
    FakeRegistry empty;
    Settings d = loadSettings(empty);
    EXPECT_FALSE(d.Remote);
    EXPECT_FALSE(d.Remember);
}

TEST(Settings, SaveRoundTripAndFailure) {
    FakeRegistry reg;
    // save writes Mode as the string "remote" or "lan" and Remember as the integer 1 when set.
    Settings{true, true}.save(reg);
    EXPECT_EQ(reg.keys[kSettingsKey]["Mode"].str, "remote");
    EXPECT_EQ(reg.keys[kSettingsKey]["Remember"].num, 1u);
    Settings back = loadSettings(reg);
    EXPECT_TRUE(back.Remote && back.Remember);
    Settings{false, false}.save(reg);
    EXPECT_EQ(reg.keys[kSettingsKey]["Mode"].str, "lan");
    reg.failWrites = true;
    Settings{true, true}.save(reg);  // silently keeps the old values
    EXPECT_FALSE(loadSettings(reg).Remote);
}

TEST(Autostart, Comparison) {
    using V = Registry::Value;
    struct Case {
        const char* name;
        std::optional<V> value;
        bool on;
    };
    // The stored command matches this tray only when it equals the exe path after its quotes are
    // removed, ignoring letter case. Trailing arguments, another path or a non-string value do not
    // match.
    const Case cases[] = {
        {"quoted exact", V{V::String, "\"" + *kExe + "\"", 0}, true},
        {"unquoted", V{V::String, *kExe, 0}, true},
        {"letter case", V{V::String, "\"c:\\users\\ann\\appdata\\local\\QUORVEL\\Quorvel-Tray.EXE\"", 0}, true},
        {"several quotes", V{V::String, "\"\"" + *kExe + "\"", 0}, true},
        {"other copy", V{V::String, "\"D:\\Tools\\quorvel-tray.exe\"", 0}, false},
        {"with arguments", V{V::String, "\"" + *kExe + "\" -window", 0}, false},
        {"not a string", V{V::Integer, "", 1}, false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) {
        FakeRegistry reg;
        if (c.value) reg.keys[kRunKey][kRunValue] = *c.value;
        EXPECT_EQ(autostartEnabled(reg, kExe), c.on) << c.name;
    }
    FakeRegistry reg;
    reg.keys[kRunKey][kRunValue] = V{V::String, "anything", 0};
    // When the own path is unknown, any string value under the Run entry counts as enabled.
    EXPECT_TRUE(autostartEnabled(reg, std::unexpected(std::string("no path"))));
}

TEST(Autostart, Toggle) {
    FakeRegistry reg;
    reg.keys[kRunKey][kRunValue] = Registry::Value{Registry::Value::String, "\"D:\\Old\\quorvel-tray.exe\"", 0};
    ASSERT_FALSE(autostartEnabled(reg, kExe));
    // Enabling replaces another copy's entry with this exe's path in quotes.
    ASSERT_TRUE(setAutostart(reg, !autostartEnabled(reg, kExe), kExe));
    EXPECT_EQ(reg.keys[kRunKey][kRunValue].str, "\"" + *kExe + "\"");
    EXPECT_TRUE(autostartEnabled(reg, kExe));
    EXPECT_TRUE(setAutostart(reg, false, kExe));
    EXPECT_FALSE(autostartEnabled(reg, kExe));
    EXPECT_TRUE(setAutostart(reg, false, kExe));  // already absent: success
    // Enabling needs the own path, and without it setAutostart fails.
    EXPECT_FALSE(setAutostart(reg, true, std::unexpected(std::string("no path"))));
    reg.failWrites = true;
    auto r = setAutostart(reg, true, kExe);
    ASSERT_FALSE(r);
    // The registry's error text is returned unchanged.
    EXPECT_EQ(r.error(), "Access is denied.");
}
