// Scaler and JPEG encoder of the screen view.
#include "core/image.h"

#include <turbojpeg.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

namespace qv {

namespace {

// Per destination column: the left source pixel and the weight (0..256) of its right
// neighbour; the same for rows.
struct Tap {
  int i0, i1;
  uint32_t f;
};

std::vector<Tap> taps(int srcLen, int dstLen) {
  std::vector<Tap> t(static_cast<size_t>(dstLen));
  const int64_t last = static_cast<int64_t>(srcLen - 1) << 8;
  for (int i = 0; i < dstLen; ++i) {
    // Source position of the destination pixel centre, in 1/256 pixel, rounded:
    // (i + 0.5) * src / dst - 0.5.
    int64_t p = ((2 * static_cast<int64_t>(i) + 1) * srcLen * 256 - dstLen * 256 + dstLen) /
                (2 * static_cast<int64_t>(dstLen));
    p = std::clamp<int64_t>(p, 0, last);
    int i0 = static_cast<int>(p >> 8);
    uint32_t f = static_cast<uint32_t>(p & 0xFF);
    int i1 = std::min(i0 + 1, srcLen - 1);
    t[static_cast<size_t>(i)] = {i0, i1, i1 == i0 ? 0u : f};
  }
  return t;
}

// Four 8-bit channels spread into 16-bit lanes of one 64-bit word, so two products of
// a channel and a weight up to 256 add without carrying into the next lane.
constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
constexpr uint64_t kHalf = 0x0080008000800080ull;  // rounds each lane
inline uint64_t spread(uint32_t p) {
  return (p & 0x00FF00FFu) | (static_cast<uint64_t>(p & 0xFF00FF00u) << 24);
}
inline uint32_t pack(uint64_t v) { return static_cast<uint32_t>(v | (v >> 24)); }
inline uint64_t mix(uint64_t a, uint64_t b, uint32_t f) {
  return ((a * (256 - f) + b * f + kHalf) >> 8) & kLanes;
}

}  // namespace

void scaleApproxBilinear(const ImageView& src, uint8_t* dst, int dw, int dh, int dstride) {
  if (src.w < 1 || src.h < 1 || dw < 1 || dh < 1) return;
  const auto xs = taps(src.w, dw);
  const auto ys = taps(src.h, dh);
#if defined(__SSE2__)
  // Per column: the two horizontal weights, each repeated over the four channels, so
  // one multiply weights a pair of neighbouring pixels.
  std::vector<int16_t> wx(8 * static_cast<size_t>(dw));
  for (size_t x = 0; x < static_cast<size_t>(dw); ++x) {
    auto f = static_cast<int16_t>(xs[x].f);
    for (size_t c = 0; c < 4; ++c) {
      wx[8 * x + c] = static_cast<int16_t>(256 - f);
      wx[8 * x + 4 + c] = f;
    }
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
#endif
  for (int y = 0; y < dh; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    const uint8_t* r0 = src.px + static_cast<size_t>(ty.i0) * src.stride;
    const uint8_t* r1 = src.px + static_cast<size_t>(ty.i1) * src.stride;
    uint8_t* out = dst + static_cast<size_t>(y) * dstride;
    const uint32_t fy = ty.f;
#if defined(__SSE2__)
    const __m128i wy1 = _mm_set1_epi16(static_cast<short>(fy));
    const __m128i wy0 = _mm_set1_epi16(static_cast<short>(256 - fy));
    int x = 0;
    // The pair (i0, i0 + 1) is read with one 8-byte load; the last column may have
    // i1 == i0 at the right edge, where the second pixel's weight is 0 but it must
    // still lie inside the row.
    for (; x < dw; ++x) {
      const Tap& tx = xs[static_cast<size_t>(x)];
      if (tx.i0 + 1 >= src.w) break;
      __m128i a = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + 4 * static_cast<size_t>(tx.i0))), zero);
      __m128i b = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + 4 * static_cast<size_t>(tx.i0))), zero);
      __m128i v = _mm_srli_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wy0), _mm_mullo_epi16(b, wy1)), half), 8);
      __m128i h = _mm_mullo_epi16(
          v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&wx[8 * static_cast<size_t>(x)])));
      h = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(h, _mm_srli_si128(h, 8)), half), 8);
      uint32_t px = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(h, zero)));
      std::memcpy(out + 4 * static_cast<size_t>(x), &px, 4);
    }
    for (; x < dw; ++x) {
#else
    for (int x = 0; x < dw; ++x) {
#endif
      const Tap& tx = xs[static_cast<size_t>(x)];
      uint32_t p00, p01, p10, p11;
      std::memcpy(&p00, r0 + 4 * static_cast<size_t>(tx.i0), 4);
      std::memcpy(&p01, r0 + 4 * static_cast<size_t>(tx.i1), 4);
      std::memcpy(&p10, r1 + 4 * static_cast<size_t>(tx.i0), 4);
      std::memcpy(&p11, r1 + 4 * static_cast<size_t>(tx.i1), 4);
      uint64_t top = mix(spread(p00), spread(p01), tx.f);
      uint64_t bottom = mix(spread(p10), spread(p11), tx.f);
      uint32_t px = pack(mix(top, bottom, fy));
      std::memcpy(out + 4 * static_cast<size_t>(x), &px, 4);
    }
  }
}

namespace {

struct TjCompressor {
  tjhandle h = tjInitCompress();
  ~TjCompressor() {
    if (h) tjDestroy(h);
  }
};

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encodeJpeg(const ImageView& img, int quality) {
  if (!img.px || img.w < 1 || img.h < 1) return std::unexpected("empty image");
  // One compressor per thread: cheap to keep, and sessions encode in parallel.
  thread_local TjCompressor tj;
  if (!tj.h) return std::unexpected("jpeg encoder could not start");
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj.h, img.px, img.w, img.stride, img.h, TJPF_BGRX, &buf, &size, TJSAMP_420,
                       std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  if (rc != 0) {
    std::string e = tjGetErrorStr2(tj.h);
    if (buf) tjFree(buf);
    return std::unexpected("jpeg encoding failed: " + e);
  }
  std::vector<uint8_t> out(buf, buf + size);
  tjFree(buf);
  return out;
}

}  // namespace qv
