// Frame images: the approximate bilinear scaler and the JPEG encoder of the screen view.
//
// Pixels are 4 bytes each in B, G, R, X order (what X11 and GDI captures hold); the
// fourth byte is ignored by the encoder.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace qv {

struct ImageView {
  const uint8_t* px = nullptr;
  int w = 0, h = 0;
  int stride = 0;  // bytes per row
};

// Scales the whole of src into dst (dw x dh, rows of dstride bytes) with bilinear
// interpolation on 8-bit fixed-point weights, pixel centres aligned. Plain copy, no
// blending with what dst held.
void scaleApproxBilinear(const ImageView& src, uint8_t* dst, int dw, int dh, int dstride);
// The same without vector instructions (64-bit lanes); what other processors use.
void scaleApproxBilinearPortable(const ImageView& src, uint8_t* dst, int dw, int dh, int dstride);

// Baseline JPEG at quality 1..100, 4:2:0 chroma and the fast integer DCT: the view is
// for a phone screen, where speed matters more than the last bit of fidelity.
std::expected<std::vector<uint8_t>, std::string> encodeJpeg(const ImageView& img, int quality);

}  // namespace qv
