// Windows services: folders, whole-file writes, host name, interface addresses, console.
// Paths are UTF-8 in the agent and UTF-16 at the system boundary.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace qv::platform {

namespace {

// Uses two calls: the first, with no buffer, returns the UTF-16 length, and the second converts
// into a string of that size. Empty input returns early because a zero length would make the first
// call fail.
std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Same two-call pattern toward UTF-8; text from the system reaches the agent through here.
std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string lastError() {
  DWORD e = GetLastError();
  wchar_t* msg = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its pointer in
  // msg. That is why msg's address is passed cast, and why LocalFree releases it.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, e, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  // When the system has no text for the code, the number is used instead, as in "error 5".
  std::string text = msg ? narrow(msg) : "error " + std::to_string(e);
  if (msg) LocalFree(msg);
  // System messages end in a period and a line break; "Access is denied.\r\n" becomes "Access is
  // denied", so it reads well after a colon.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string envVar(const wchar_t* name) {
  // Without a buffer, the call returns the size including the terminator; the second call returns
  // the length without it, hence the resize. A result of 0 means unset and gives "".
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  n = GetEnvironmentVariableW(name, w.data(), n);
  w.resize(n);
  return narrow(w);
}

std::string parentOf(const std::string& path) {
  // Both separators count: "C:\a/b" gives "C:\a", and "C:\a" gives "C:".
  auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

void writeAll(DWORD which, std::string_view data) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!data.empty()) {
    DWORD n = 0;
    // A failed or zero-byte write ends the loop, so a broken handle cannot make it spin.
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) || n == 0) return;
    data.remove_prefix(n);
  }
}

}  // namespace

std::expected<std::string, std::string> userConfigDir() {
  std::string dir = envVar(L"AppData");
  if (dir.empty()) return std::unexpected("%AppData% is not defined");
  return dir;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // GetTempPathW returns the length with a trailing backslash, or 0, which falls back to the
  // Windows folder. Trailing separators are trimmed, but a drive root such as "C:\" keeps its
  // three characters.
  std::string s = n ? narrow(std::wstring_view(buf, n)) : "C:\\Windows\\Temp";
  while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

std::expected<void, std::string> makeDirs(const std::string& path, int /*mode: ACLs inherit*/) {
  if (path.empty()) return std::unexpected("mkdir: empty path");
  DWORD attr = GetFileAttributesW(wide(path).c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::unexpected("mkdir " + path + ": not a directory");
  }
  std::string parent = parentOf(path);
  // Recursion stops at a drive such as "C:", which cannot be created.
  if (parent != path && parent != "." && !(parent.size() == 2 && parent[1] == ':')) {
    if (auto r = makeDirs(parent, 0); !r) return r;
  }
  // ERROR_ALREADY_EXISTS covers a folder made elsewhere after the attribute check.
  if (!CreateDirectoryW(wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected("mkdir " + path + ": " + lastError());
  return {};
}

std::expected<void, std::string> writeFileAtomic(const std::string& path, std::string_view data,
                                                 int /*mode: the user's profile ACLs apply*/) {
  // The temporary sits next to the target, named by process id and tick count, as in
  // "cfg.json.tmp-4120-987654". CREATE_NEW refuses an existing file instead of overwriting it, and
  // sharing mode 0 keeps others out while it is written.
  std::string tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount64());
  std::wstring wtmp = wide(tmp);
  HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected("create " + tmp + ": " + lastError());
  std::string_view rest = data;
  bool ok = true;
  while (ok && !rest.empty()) {
    DWORD n = 0;
    ok = WriteFile(h, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) && n > 0;
    // After a failure, the rest is discarded and ok stays false, so the loop ends.
    rest.remove_prefix(ok ? n : rest.size());
  }
  // The error text is taken at once, before later calls can change the last error.
  std::string why = ok ? "" : lastError();
  if (ok && !FlushFileBuffers(h)) ok = false, why = lastError();
  // The handle is closed before the move because the file was opened without sharing.
  CloseHandle(h);
  // MOVEFILE_REPLACE_EXISTING lets the move replace the old file, and MOVEFILE_WRITE_THROUGH
  // returns only once the move has reached the disk.
  if (ok && !MoveFileExW(wtmp.c_str(), wide(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ok = false, why = lastError();
  if (!ok) {
    // Any failure deletes the temporary and leaves the target as it was.
    DeleteFileW(wtmp.c_str());
    return std::unexpected("write " + path + ": " + why);
  }
  return {};
}

std::expected<std::string, std::string> readFile(const std::string& path) {
  // FILE_SHARE_READ lets others read the file meanwhile, but not write it.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected("open " + path + ": " + lastError());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      std::string why = lastError();
      CloseHandle(h);
      return std::unexpected("read " + path + ": " + why);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

std::string hostName() {
  wchar_t buf[256] = {};
  DWORD n = 256;
  // n goes in as the buffer size and comes back as the name's length without its terminator.
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return narrow(std::wstring_view(buf, n));
}

std::expected<std::vector<std::string>, std::string> interfaceAddresses() {
  // When the buffer is short, GetAdaptersAddresses rewrites size with the space it needs, so each
  // retry grows the buffer. After three tries, the last code is reported.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                             GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return std::unexpected("GetAdaptersAddresses failed: " + std::to_string(rc));
  std::vector<std::string> out;
  // The adapters form a linked list inside buf, each with its own list of unicast addresses; the
  // flags already left out anycast, multicast and DNS server entries.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      char text[INET6_ADDRSTRLEN] = {};
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
      } else if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) out.emplace_back(text);
      }
    }
  }
  return out;
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A result equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

void writeStdout(std::string_view data) { writeAll(STD_OUTPUT_HANDLE, data); }
void writeStderr(std::string_view data) { writeAll(STD_ERROR_HANDLE, data); }
void syncStdout() {
  // A null or invalid handle, as when no standard output is attached, is skipped.
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) (void)FlushFileBuffers(h);
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  // localtime_s writes into the caller's tm instead of a shared static one.
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace qv::platform
