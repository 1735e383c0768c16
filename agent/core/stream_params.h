// Stream parameters as the phone asks for them, brought into the ranges the stream uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv {

struct StreamParams {
  int64_t fps = 8, quality = 55, scale = 75;
};

// 0 means "the default"; other values are clamped into range.
inline StreamParams clampStreamParams(int64_t fps, int64_t q, int64_t scale) {
  auto pick = [](int64_t v, int64_t def, int64_t lo, int64_t hi) {
    if (v == 0) return def;
    return v < lo ? lo : v > hi ? hi : v;
  };
  return {pick(fps, 8, 1, 20), pick(q, 55, 20, 90), pick(scale, 75, 20, 100)};
}

// Number of chunks a frame of `length` JPEG bytes is cut into.
inline constexpr int64_t kChunkBytes = 32768;
inline int64_t chunkCount(int64_t length) { return (length + kChunkBytes - 1) / kChunkBytes; }

// The "f" message of one chunk as reply text: keys in ascending order, the chunk's bytes
// in base64url. Built directly because it is the one hot reply: its only strings are
// "f" and base64url, which need no escaping, so the text is what encodeReply would write.
std::string frameChunkText(uint32_t id, int64_t s, int64_t n, int64_t w, int64_t h,
                           std::span<const unsigned char> bytes);

}  // namespace qv
