/*
 * Win32 helpers for the tray app: UTF-8/UTF-16 conversion, a single-instance mutex, newer user32
 * entry points looked up at run time, system settings, error text and the executable path. Each
 * function stands alone. Failures mostly turn into defaults such as an empty string, 96 dpi or
 * "en"; exePath reports them instead.
 */
#include <windows.h>

#include <expected>

#include "app.h"

namespace qv::tray {

std::wstring u16(const std::string& s) {
    // A string with an embedded NUL converts to empty, just like an empty string.
    if (s.find('\0') != std::string::npos) return L"";
    if (s.empty()) return L"";
    // Two passes: the first call returns the needed length, and the second fills a buffer of
    // exactly that size.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string u8(const std::wstring& w) {
    if (w.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void copyU16(wchar_t* buf, size_t n, const std::string& s) {
    if (n == 0) return;
    std::wstring w = u16(s);
    size_t k = std::min(w.size(), n - 1);
    // never split a surrogate pair at the cut
    if (k < w.size() && k > 0 && w[k - 1] >= 0xD800 && w[k - 1] < 0xDC00) --k;
    std::copy_n(w.data(), k, buf);
    buf[k] = L'\0';
}

UINT registerMessage(const wchar_t* name) { return RegisterWindowMessageW(name); }

bool singleInstanceTaken() {
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\QuorvelTray");
    // True only when another process created the mutex first; a failed create counts as not taken.
    return h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;  // the handle lives as long as we do
}

template <class F>
static F proc(const wchar_t* dll, const char* name) {
    // An already-loaded module is reused, otherwise the DLL is loaded; null comes back when the
    // DLL or export is missing.
    HMODULE m = GetModuleHandleW(dll);
    if (!m) m = LoadLibraryW(dll);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

void makeDPIAware() {
    using SetCtx = BOOL(WINAPI*)(HANDLE);
    if (auto f = proc<SetCtx>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        if (f(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) return;
    }
    // Fallback when the newer call is absent or fails.
    SetProcessDPIAware();
}

int32_t windowDPI(HWND w) {
    using GetDpi = UINT(WINAPI*)(HWND);
    auto f = proc<GetDpi>(L"user32.dll", "GetDpiForWindow");
    if (!f) return 96;
    UINT d = f(w);
    // Readings below 72, including 0, count as 96.
    return d < 72 ? 96 : static_cast<int32_t>(d);
}

bool animationsEnabled() {
    BOOL flag = FALSE;
    if (!SystemParametersInfoW(0x1042, 0, &flag, 0)) return true;
    return flag != 0;
}

std::string uiLanguage() {
    ULONG num = 0, len = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &num, nullptr, &len) || len == 0) return "en";
    std::wstring buf(len, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &num, buf.data(), &len) || num == 0) return "en";
    // The buffer holds a NUL-separated list; building from c_str() keeps only the first entry.
    std::string first = u8(std::wstring(buf.c_str()));
    return first.empty() ? "en" : first;
}

std::string errorText(DWORD code) {
    wchar_t* msg = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    std::wstring w = n && msg ? std::wstring(msg, n) : L"";
    if (msg) LocalFree(msg);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    // When no text is left after trailing line breaks and spaces are trimmed, the numeric code is
    // returned, e.g. "error 1234".
    if (w.empty()) return "error " + std::to_string(code);
    return u8(w);
}

std::expected<std::string, std::string> exePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::unexpected(errorText(GetLastError()));
        // A return equal to the buffer size means the path was cut, so the buffer doubles 260,
        // 520, … up to 33280, after which a further cut is an error.
        if (n < buf.size()) return u8(buf.substr(0, n));
        if (buf.size() > 32768) return std::unexpected(std::string("path too long"));
        buf.resize(buf.size() * 2);
    }
}

HRGN roundRegion(int w, int h, int radius) { return CreateRoundRectRgn(0, 0, w + 1, h + 1, 2 * radius, 2 * radius); }

}  // namespace qv::tray
