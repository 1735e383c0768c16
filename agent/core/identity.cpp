// The remembered key ("identity" in the configuration folder) and the room derived from it.
#include "core/identity.h"

#include <openssl/sha.h>

#include <string_view>

#include "platform/platform.h"

namespace qv {

namespace {

constexpr char kRoomAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

std::string_view trimSpace(std::string_view s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<std::string, std::string> configDir() {
  auto base = platform::userConfigDir();
  if (!base) return std::unexpected(base.error());
  std::string dir = *base + "/quorvel";
  if (auto r = platform::makeDirs(dir, 0700); !r) return std::unexpected(r.error());
  return dir;
}

std::expected<std::string, std::string> identityPath() {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());
  return *dir + "/identity";
}

std::expected<Key, std::string> loadOrCreateIdentity(bool reset) {
  auto path = identityPath();
  if (!path) return std::unexpected(path.error());
  if (!reset) {
    if (auto text = platform::readFile(*path)) {
      if (auto bytes = b64urlDecode(trimSpace(*text)); bytes && bytes->size() == 32) {
        Key k;
        std::copy(bytes->begin(), bytes->end(), k.bytes.begin());
        // Re-encoded rather than the stored text, so a line break inside the file never
        // reaches a link.
        k.text = b64urlEncode(k.bytes);
        return k;
      }
    }
  }
  // Reset, missing, unreadable or unusable: a fresh key replaces the file.
  Key k = NewKey();
  if (auto r = platform::writeFileAtomic(*path, k.text, 0600); !r) return std::unexpected(r.error());
  return k;
}

std::string deriveRoom(std::span<const unsigned char, 32> key) {
  static constexpr char kLabel[] = "quorvel-room-v1";  // hashed with its terminating zero byte
  unsigned char buf[sizeof kLabel + 32];
  std::copy(kLabel, kLabel + sizeof kLabel, buf);
  std::copy(key.begin(), key.end(), buf + sizeof kLabel);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(buf, sizeof buf, digest);
  std::string room;
  for (int i = 0; i < 6; ++i) room += kRoomAlphabet[digest[i] & 31];
  return room;
}

}  // namespace qv
