// The sealed envelope: AES-256-GCM under one 32-byte key, frames "nonce.ciphertext" in
// unpadded base64url.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Key {
  std::array<unsigned char, 32> bytes{};
  std::string text;  // 43 characters of unpadded base64url
};

// A fresh key from the system's secure random source.
Key NewKey();

// Unpadded base64url.
std::string b64urlEncode(std::span<const unsigned char> data);
inline std::string b64urlEncode(std::string_view data) {
  return b64urlEncode(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}
// Strict decoding: line breaks are skipped; any other character outside the URL-safe
// alphabet ("=", "+", "/", ".") or an impossible length is an error.
std::expected<std::vector<unsigned char>, std::string> b64urlDecode(std::string_view text);

// Seals and opens frames. Safe to use from many threads at once without a lock: the key
// is prepared once and every call has its own cipher context.
class Sealer {
 public:
  ~Sealer();
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  std::expected<std::string, std::string> Seal(std::string_view message) const;
  std::expected<std::string, std::string> Open(std::string_view frame) const;

  struct Impl;

 private:
  explicit Sealer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> aead;
  friend std::expected<std::shared_ptr<const Sealer>, std::string> NewSealer(
      std::span<const unsigned char> key);
};

std::expected<std::shared_ptr<const Sealer>, std::string> NewSealer(
    std::span<const unsigned char> key);

}  // namespace qv
