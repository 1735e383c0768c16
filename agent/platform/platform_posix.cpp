// POSIX services: folders, whole-file writes, host name, interface addresses, console.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace qv::platform {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// Loops because write may accept only part of the data; an interrupted write is retried, and any
// other error drops the rest silently.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::expected<std::string, std::string> userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty $XDG_CONFIG_HOME counts as unset and falls through to $HOME.
  if (xdg && *xdg) {
    if (xdg[0] != '/') return std::unexpected("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) {
    // Trailing slashes are dropped, but a lone "/" stays, so "/tmp/" becomes "/tmp".
    std::string s(t);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  return "/tmp";
}

std::expected<void, std::string> makeDirs(const std::string& path, int mode) {
  if (path.empty()) return std::unexpected("mkdir: empty path");
  struct stat st{};
  // An existing folder is success; anything else already at the path is an error, never replaced.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected("mkdir " + path + ": not a directory");
  }
  std::string parent = parentOf(path);
  // Parents are created first, recursively, stopping at "." or "/", which need no creating.
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = makeDirs(parent, mode); !r) return r;
  }
  // EEXIST is accepted for a folder made elsewhere between the stat and the mkdir. The process
  // umask still trims mode.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return std::unexpected("mkdir " + path + ": " + errnoText(errno));
  return {};
}

std::expected<void, std::string> writeFileAtomic(const std::string& path, std::string_view data,
                                                 int mode) {
  // The temporary is hidden by a leading dot and sits in the target's folder, so the rename stays
  // on one file system and replaces the file in one step. For example, "cfg.json" becomes
  // "./.cfg.json.tmp-XXXXXX", and mkstemp fills in the X's.
  std::string tmpl = parentOf(path) + "/." + path.substr(path.find_last_of('/') + 1) + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected("create temp file for " + path + ": " + errnoText(errno));
  auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
    // errno is saved first because close and unlink may overwrite it.
    int e = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(what + " " + path + ": " + errnoText(e));
  };
  // mkstemp creates the file owner-only; fchmod then sets the requested mode exactly, with no
  // umask applied.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod");
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The sync comes before the rename, so the name never points at data that is only in memory.
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected("close " + path + ": " + errnoText(e));
  }
  // If the rename fails, the temporary is removed and the old file is left as it was.
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected("rename " + path + ": " + errnoText(e));
  }
  return {};
}

std::expected<std::string, std::string> readFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of child processes started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + errnoText(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected("read " + path + ": " + errnoText(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string hostName() {
  // The buffer is zeroed and one byte is withheld from gethostname, so the result stays terminated
  // even when the name is truncated.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::expected<std::vector<std::string>, std::string> interfaceAddresses() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected("getifaddrs: " + errnoText(errno));
  std::vector<std::string> out;
  for (auto* a = list; a; a = a->ifa_next) {
    // Entries without an address and families other than IPv4 and IPv6 are skipped; an interface
    // appears once per address.
    if (!a->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) out.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::string executablePath() {
  char buf[PATH_MAX + 1] = {};
  // readlink writes no terminator, so the returned length bounds the string; failure gives "".
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

void writeStdout(std::string_view data) { writeAll(STDOUT_FILENO, data); }
void writeStderr(std::string_view data) { writeAll(STDERR_FILENO, data); }
void syncStdout() { (void)::fsync(STDOUT_FILENO); }

std::tm localTime(std::time_t t) {
  // localtime_r writes into this local tm instead of a shared static one.
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace qv::platform
