/*
 * Implements the registry interface over HKEY_CURRENT_USER with the Win32 registry API. Key names,
 * value names and strings are converted from UTF-8 with u16 and back with u8. Each method opens or
 * creates its key into a Key holder, which closes the handle on every return path. Reads return
 * nothing on any failure, while writes and deletes return a Registry::Error that err builds from
 * the system message text.
 */
#include "registry_win.h"

#include <windows.h>

#include "app.h"

namespace qv::tray {
namespace {

// Owns one open key handle; a null handle means nothing was opened, so no close is attempted.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// The flag is set only for ERROR_FILE_NOT_FOUND, so callers can tell a missing key or value from
// other failures.
Registry::Error err(LSTATUS s) { return {errorText(static_cast<DWORD>(s)), s == ERROR_FILE_NOT_FOUND}; }

}  // namespace

bool WinRegistry::keyExists(const std::string& key) {
    Key k;
    // Any open failure, not only a missing key, reads as false.
    return RegOpenKeyExW(HKEY_CURRENT_USER, u16(key).c_str(), 0, KEY_QUERY_VALUE, &k.h) == ERROR_SUCCESS;
}

std::optional<Registry::Value> WinRegistry::read(const std::string& key, const std::string& name) {
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u16(key).c_str(), 0, KEY_QUERY_VALUE, &k.h) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring n = u16(name);
    DWORD type = 0, size = 0;
    // This first query learns only the type and byte size; the buffer is then sized with two spare
    // zero bytes.
    if (RegQueryValueExW(k.h, n.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::vector<BYTE> data(size + 2, 0);
    // If the value grew between the two queries, this call fails and the read yields nullopt.
    if (RegQueryValueExW(k.h, n.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    Value v;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Size is in bytes: "ab" stored with its terminator is 6 bytes, which gives 3 wide chars,
        // and the loop below strips the trailing NUL to leave "ab".
        std::wstring w(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        while (!w.empty() && w.back() == L'\0') w.pop_back();
        v.kind = Value::String;
        v.str = u8(w);
    } else if (type == REG_DWORD && size == 4) {
        v.kind = Value::Integer;
        v.num = *reinterpret_cast<const uint32_t*>(data.data());
    } else if (type == REG_QWORD && size == 8) {
        v.kind = Value::Integer;
        v.num = *reinterpret_cast<const uint64_t*>(data.data());
    }
    // Other types, or integers of an unexpected size, return a Value with its default kind and
    // fields.
    return v;
}

std::expected<void, Registry::Error> WinRegistry::writeString(const std::string& key, const std::string& name,
                                                              const std::string& value) {
    Key k;
    LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, u16(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k.h,
                                nullptr);
    if (s != ERROR_SUCCESS) return std::unexpected(err(s));
    std::wstring w = u16(value);
    // The byte count includes the terminating NUL, so "ab" becomes (2 + 1) * 2 = 6 bytes.
    s = RegSetValueExW(k.h, u16(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                       static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    if (s != ERROR_SUCCESS) return std::unexpected(err(s));
    return {};
}

std::expected<void, Registry::Error> WinRegistry::writeDword(const std::string& key, const std::string& name,
                                                             uint32_t value) {
    Key k;
    LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, u16(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k.h,
                                nullptr);
    if (s != ERROR_SUCCESS) return std::unexpected(err(s));
    s = RegSetValueExW(k.h, u16(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    if (s != ERROR_SUCCESS) return std::unexpected(err(s));
    return {};
}

std::expected<void, Registry::Error> WinRegistry::deleteValue(const std::string& key, const std::string& name) {
    Key k;
    // The key is opened with create semantics, so a missing key is created before the delete; a
    // missing value then fails with the not-found flag set.
    LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, u16(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k.h,
                                nullptr);
    if (s != ERROR_SUCCESS) return std::unexpected(err(s));
    s = RegDeleteValueW(k.h, u16(name).c_str());
    if (s != ERROR_SUCCESS) return std::unexpected(err(s));
    return {};
}

}  // namespace qv::tray
