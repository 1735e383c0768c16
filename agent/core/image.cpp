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

namespace {

void scaleScalar(const ImageView& src, uint8_t* dst, int dw, int dh, int dstride,
                 const std::vector<Tap>& xs, const std::vector<Tap>& ys) {
  for (int y = 0; y < dh; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    const uint8_t* r0 = src.px + static_cast<size_t>(ty.i0) * src.stride;
    const uint8_t* r1 = src.px + static_cast<size_t>(ty.i1) * src.stride;
    uint8_t* out = dst + static_cast<size_t>(y) * dstride;
    for (int x = 0; x < dw; ++x) {
      const Tap& tx = xs[static_cast<size_t>(x)];
      uint32_t p00, p01, p10, p11;
      std::memcpy(&p00, r0 + 4 * static_cast<size_t>(tx.i0), 4);
      std::memcpy(&p01, r0 + 4 * static_cast<size_t>(tx.i1), 4);
      std::memcpy(&p10, r1 + 4 * static_cast<size_t>(tx.i0), 4);
      std::memcpy(&p11, r1 + 4 * static_cast<size_t>(tx.i1), 4);
      uint64_t top = mix(spread(p00), spread(p01), tx.f);
      uint64_t bottom = mix(spread(p10), spread(p11), tx.f);
      uint32_t px = pack(mix(top, bottom, ty.f));
      std::memcpy(out + 4 * static_cast<size_t>(x), &px, 4);
    }
  }
}

#if defined(__SSE2__)
// Separable: the two source rows are blended into one row buffer over their whole width
// (16 bytes per step), then each output pixel blends a neighbouring pair of that row,
// two output pixels per step.
void scaleSse2(const ImageView& src, uint8_t* dst, int dw, int dh, int dstride,
               const std::vector<Tap>& xs, const std::vector<Tap>& ys) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  // Per column the pair's two weights, each over the four channels.
  std::vector<int16_t> wx(8 * static_cast<size_t>(dw));
  for (size_t x = 0; x < static_cast<size_t>(dw); ++x) {
    auto f = static_cast<int16_t>(xs[x].f);
    for (size_t c = 0; c < 4; ++c) {
      wx[8 * x + c] = static_cast<int16_t>(256 - f);
      wx[8 * x + 4 + c] = f;
    }
  }
  const size_t rowBytes = 4 * static_cast<size_t>(src.w);
  // Padding: the pair at the right edge reads one pixel past the row (its weight is 0).
  std::vector<uint8_t> row(rowBytes + 16, 0);
  auto blend = [&](__m128i a, __m128i b, __m128i w0, __m128i w1) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, w0), _mm_mullo_epi16(b, w1)), half), 8);
  };
  auto pair = [&](int x) {
    __m128i p = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.data() + 4 * static_cast<size_t>(xs[static_cast<size_t>(x)].i0))),
        zero);
    return _mm_mullo_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&wx[8 * static_cast<size_t>(x)])));
  };
  for (int y = 0; y < dh; ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    const uint8_t* r0 = src.px + static_cast<size_t>(ty.i0) * src.stride;
    const uint8_t* r1 = src.px + static_cast<size_t>(ty.i1) * src.stride;
    const __m128i wy1 = _mm_set1_epi16(static_cast<short>(ty.f));
    const __m128i wy0 = _mm_set1_epi16(static_cast<short>(256 - ty.f));
    size_t i = 0;
    for (; i + 16 <= rowBytes; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i));
      __m128i lo = blend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), wy0, wy1);
      __m128i hi = blend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), wy0, wy1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row.data() + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < rowBytes; ++i)
      row[i] = static_cast<uint8_t>((r0[i] * (256 - ty.f) + r1[i] * ty.f + 128) >> 8);

    uint8_t* out = dst + static_cast<size_t>(y) * dstride;
    int x = 0;
    for (; x + 2 <= dw; x += 2) {
      __m128i a = pair(x), b = pair(x + 1);
      // Left pixels of both pairs plus right pixels of both pairs.
      __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)), half);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(x)),
                       _mm_packus_epi16(_mm_srli_epi16(sum, 8), zero));
    }
    if (x < dw) {
      __m128i a = pair(x);
      __m128i sum = _mm_add_epi16(_mm_add_epi16(a, _mm_srli_si128(a, 8)), half);
      uint32_t px = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(sum, 8), zero)));
      std::memcpy(out + 4 * static_cast<size_t>(x), &px, 4);
    }
  }
}
#endif

}  // namespace

void scaleApproxBilinearPortable(const ImageView& src, uint8_t* dst, int dw, int dh, int dstride) {
  if (src.w < 1 || src.h < 1 || dw < 1 || dh < 1) return;
  scaleScalar(src, dst, dw, dh, dstride, taps(src.w, dw), taps(src.h, dh));
}

void scaleApproxBilinear(const ImageView& src, uint8_t* dst, int dw, int dh, int dstride) {
  if (src.w < 1 || src.h < 1 || dw < 1 || dh < 1) return;
  const auto xs = taps(src.w, dw);
  const auto ys = taps(src.h, dh);
#if defined(__SSE2__)
  scaleSse2(src, dst, dw, dh, dstride, xs, ys);
#else
  scaleScalar(src, dst, dw, dh, dstride, xs, ys);
#endif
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
