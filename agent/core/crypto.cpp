// AES-256-GCM sealed frames with OpenSSL's EVP interface.
#include "core/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace qv {

namespace {

// A 12-byte GCM nonce and a 16-byte tag; the tag is appended to the ciphertext in every frame.
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet: 'A' gives 0, '_' gives 63, and any character outside the alphabet
// gives -1.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Deleter so a cipher context is freed on every return path.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

std::string b64urlEncode(std::span<const unsigned char> data) {
  std::string out;
  // Reserves ceil(4n/3) characters with no padding; 32 key bytes give 43.
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  // One leftover byte yields two characters and two yield three; no "=" is added.
  if (rest == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::expected<std::vector<unsigned char>, std::string> b64urlDecode(std::string_view text) {
  std::vector<unsigned char> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  // acc shifts left 6 each step, and its high bits fall off the 32-bit value. Only the pending low
  // bits are read, at most 14 at a time.
  int bits = 0;
  size_t count = 0;  // alphabet characters seen
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') continue;
    int v = sextet(c);
    // The position reported is the byte index in text, line breaks included.
    if (v < 0) return std::unexpected("illegal base64 data at input byte " + std::to_string(i));
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
    }
  }
  // A lone trailing character cannot carry a byte; leftover bits must be zero so that each
  // byte string has exactly one text form (a changed last character never opens).
  if (count % 4 == 1 || (acc & ((1u << bits) - 1)) != 0)
    return std::unexpected("illegal base64 data at input byte " + std::to_string(text.size()));
  // Example: "AA" is 12 bits, giving one zero byte with four zero bits left over, so it decodes.
  // "AB" leaves 0001 and is rejected above.
  return out;
}

Key NewKey() {
  Key k;
  // RAND_bytes returns 1 only on success.
  if (RAND_bytes(k.bytes.data(), static_cast<int>(k.bytes.size())) != 1) {
    // No usable random source means no safe key at all; the agent cannot go on.
    std::abort();
  }
  // 32 bytes encode to the 43-character text.
  k.text = b64urlEncode(k.bytes);
  return k;
}

// The key schedule is set up once in two template contexts (one per direction); every
// call duplicates the matching template into a context of its own, so concurrent calls
// share nothing writable.
struct Sealer::Impl {
  // enc and dec hold the key schedule with no nonce set. Seal and Open only copy them and never
  // run them directly.
  CtxPtr enc;
  CtxPtr dec;
};

// Private: NewSealer is the only way to build one, and it hands the Sealer out as a shared_ptr to
// const.
Sealer::Sealer(std::unique_ptr<Impl> impl) : aead(std::move(impl)) {}
Sealer::~Sealer() = default;

std::expected<std::shared_ptr<const Sealer>, std::string> NewSealer(
    std::span<const unsigned char> key) {
  // Any other length is refused before any OpenSSL call.
  if (key.size() != 32) return std::unexpected("key must be 32 bytes");
  auto impl = std::make_unique<Sealer::Impl>();
  impl->enc.reset(EVP_CIPHER_CTX_new());
  impl->dec.reset(EVP_CIPHER_CTX_new());
  if (!impl->enc || !impl->dec) return std::unexpected("cipher context: out of memory");
  const EVP_CIPHER* gcm = EVP_aes_256_gcm();
  // The nonce argument is null here; each Seal or Open sets its own.
  if (EVP_EncryptInit_ex(impl->enc.get(), gcm, nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(impl->dec.get(), gcm, nullptr, key.data(), nullptr) != 1)
    return std::unexpected("aes-256-gcm key setup failed");
  return std::shared_ptr<const Sealer>(new Sealer(std::move(impl)));
}

std::expected<std::string, std::string> Sealer::Seal(std::string_view message) const {
  unsigned char nonce[kNonceLen];
  // A fresh random nonce for each frame, so two seals of the same message differ.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::unexpected("random source failed");
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  // A null cipher and key keep the copied schedule; this call only sets the nonce.
  if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), aead->enc.get()) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) != 1)
    return std::unexpected("seal: cipher setup failed");
  // GCM ciphertext is as long as the message, so the tag is written right after it, at offset
  // message.size().
  std::vector<unsigned char> buf(message.size() + kTagLen);
  int n = 0, fin = 0;
  // An empty message skips the update, but the final step and the tag still run. The frame is then
  // 16 nonce characters, a dot and 22 tag characters.
  if (!message.empty() &&
      EVP_EncryptUpdate(ctx.get(), buf.data(), &n,
                        reinterpret_cast<const unsigned char*>(message.data()),
                        static_cast<int>(message.size())) != 1)
    return std::unexpected("seal: encrypt failed");
  if (EVP_EncryptFinal_ex(ctx.get(), buf.data() + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, buf.data() + message.size()) != 1)
    return std::unexpected("seal: encrypt failed");
  // Example: a 5-byte message gives 21 bytes after the nonce, encoded as 28 characters.
  return b64urlEncode(std::span<const unsigned char>(nonce, kNonceLen)) + "." + b64urlEncode(buf);
}

std::expected<std::string, std::string> Sealer::Open(std::string_view frame) const {
  // Splits at the first dot. A second dot stays in the data part and fails decoding, since '.' is
  // outside the alphabet.
  auto dot = frame.find('.');
  if (dot == std::string_view::npos) return std::unexpected("bad frame");
  auto nonce = b64urlDecode(frame.substr(0, dot));
  if (!nonce) return std::unexpected(nonce.error());
  auto data = b64urlDecode(frame.substr(dot + 1));
  if (!data) return std::unexpected(data.error());
  if (nonce->size() != kNonceLen) return std::unexpected("bad nonce length");
  // Data shorter than a tag cannot be authentic.
  if (data->size() < kTagLen) return std::unexpected("message authentication failed");
  size_t clen = data->size() - kTagLen;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), aead->dec.get()) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce->data()) != 1)
    return std::unexpected("open: cipher setup failed");
  std::string out(clen, '\0');
  int n = 0, fin = 0;
  if (clen && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                                data->data(), static_cast<int>(clen)) != 1)
    return std::unexpected("message authentication failed");
  // The expected tag must be set before the final step, which is where it is compared. On a
  // mismatch the decrypted bytes in out are dropped and only the error returns.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, data->data() + clen) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) != 1)
    return std::unexpected("message authentication failed");
  return out;
}

}  // namespace qv
