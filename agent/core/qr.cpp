// The link as a QR code: half-block rendering on the console and a 256x256 PNG.
#include "core/qr.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "platform/platform.h"

namespace qv {

namespace {

constexpr int kQuiet = 4;
constexpr int kImageSize = 256;

// Module matrix with the quiet zone; true = dark.
struct Matrix {
  int n = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y * n + x)]; }
};

std::string renderTerminal(const Matrix& m) {
  std::string s;
  for (int y = 0; y < m.n; y += 2) {
    for (int x = 0; x < m.n; ++x) {
      bool upLight = !m.at(x, y);
      if (y + 1 >= m.n) {
        s += upLight ? "▀" : " ";
        continue;
      }
      bool lowLight = !m.at(x, y + 1);
      if (upLight && lowLight) s += "█";
      else if (!upLight && !lowLight) s += " ";
      else if (upLight) s += "▀";
      else s += "▄";
    }
    s += "\n";
  }
  return s;
}

void pngAppend(png_structp png, png_bytep data, png_size_t len) {
  auto* buf = static_cast<std::string*>(png_get_io_ptr(png));
  buf->append(reinterpret_cast<const char*>(data), len);
}

bool encodePNG(const Matrix& m, std::string& outData) {
  const int size = m.n > kImageSize ? m.n : kImageSize;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(size));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &outData, pngAppend, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) {
    int my = y * m.n / size;
    for (int x = 0; x < size; ++x) row[static_cast<size_t>(x)] = m.at(x * m.n / size, my) ? 0 : 255;
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string printQR(const std::string& link) {
  errno = 0;
  QRcode* code = QRcode_encodeString8bit(link.c_str(), 0, QR_ECLEVEL_M);
  if (!code) {
    std::string why = errno == ERANGE ? "data too long for a QR code"
                                      : (errno ? std::strerror(errno) : "encoding failed");
    out("(could not render QR) " + why + "\n" + link + "\n");
    return "";
  }
  Matrix m;
  m.n = code->width + 2 * kQuiet;
  m.dark.assign(static_cast<size_t>(m.n * m.n), false);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      m.dark[static_cast<size_t>((y + kQuiet) * m.n + x + kQuiet)] =
          code->data[y * code->width + x] & 1;
  QRcode_free(code);

  if (!machineMode()) out(renderTerminal(m) + "\n");

  std::string png;
  if (!encodePNG(m, png)) return "";
  std::string path = platform::tempDir() + "/quorvel-qr.png";
  // The image carries the key: owner-only, and replaced whole.
  if (!platform::writeFileAtomic(path, png, 0600)) return "";
  if (!machineMode()) out("  QR also saved to: " + path + "\n");
  return path;
}

}  // namespace qv
