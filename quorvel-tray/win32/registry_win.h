/*
 * Declares the Windows-registry implementation of the Registry interface from settings.h. Its five
 * overrides check, read, write and delete values, and report failure as nullopt or an Error.
 */
#pragma once
#include "settings.h"

namespace qv::tray {

// HKEY_CURRENT_USER; every key opened is closed before the call returns.
class WinRegistry : public Registry {
public:
    bool keyExists(const std::string& key) override;
    std::optional<Value> read(const std::string& key, const std::string& name) override;
    std::expected<void, Error> writeString(const std::string& key, const std::string& name,
                                           const std::string& value) override;
    std::expected<void, Error> writeDword(const std::string& key, const std::string& name, uint32_t value) override;
    std::expected<void, Error> deleteValue(const std::string& key, const std::string& name) override;
};

}  // namespace qv::tray
