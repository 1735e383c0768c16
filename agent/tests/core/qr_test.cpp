/*
 * Tests printQR, which encodes a link as a QR code. It saves a 256 by 256 PNG with mode 0600 as
 * quorvel-qr.png in TMPDIR. Outside machine mode, it also draws the code on standard output with
 * half-block glyphs, followed by the saved path. It returns the path, or "" when the link cannot
 * be encoded or the image cannot be saved. The fixture points TMPDIR at a private temporary folder
 * for each test. The external zbarimg tool reads the image back to show it holds the link.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "capture.h"
#include "core/qr.h"
#include "platform/platform.h"

namespace qv {
namespace {

class QrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-qr-XXXXXX";
    dir = mkdtemp(tmpl);
    const char* old = std::getenv("TMPDIR");
    hadOld = old != nullptr;
    if (old) saved = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
  }
  std::string dir, saved;
  bool hadOld = false;
};

// Reads four bytes as a big-endian unsigned number, as PNG stores them.
uint32_t be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Returns "" if the pipe cannot be opened. If the tool is missing, the output is simply empty, and
// the decode comparison fails. Trailing newlines are stripped before returning.
std::string decodeWithZbar(const std::string& path) {
  std::string cmd = "zbarimg --quiet --raw " + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(QrTest, PngHoldsTheLinkAndTerminalShowsHalfBlocks) {
  test::ConsoleCapture cap(false);
  std::string link = "https://192.168.1.20:9783/#k=" + std::string(43, 'x');
  std::string path = printQR(link);
  ASSERT_EQ(path, dir + "/quorvel-qr.png");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::string png = *platform::readFile(path);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // A PNG starts with an 8-byte signature and then the IHDR chunk's length and type, so the width
  // starts at byte 16 and the height at byte 20.
  EXPECT_EQ(be32(png, 16), 256u);
  EXPECT_EQ(be32(png, 20), 256u);
  EXPECT_EQ(decodeWithZbar(path), link);

  // Terminal: ceil(n/2) lines of n glyphs, the quiet zone drawn as full blocks, then a blank
  // line and the saved path.
  std::string out = cap.out();
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "  QR also saved to: " + path);
  EXPECT_EQ(lines[lines.size() - 2], "");
  // Counts the code points in the first line: every byte that is not a UTF-8 continuation byte
  // (10xxxxxx) starts one. Each glyph is one module wide, so n is the module count including the
  // quiet zone.
  size_t n = 0;
  for (size_t i = 0; i < lines[0].size(); ++i)
    if ((static_cast<unsigned char>(lines[0][i]) & 0xC0) != 0x80) ++n;
  std::string full;
  for (size_t i = 0; i < n; ++i) full += "█";
  EXPECT_EQ(lines[0], full);  // the first two rows are quiet zone
  EXPECT_EQ(lines[1], full);
  // Each text line holds two module rows, so the drawing takes ceil(n/2) lines; for n = 37 that is
  // 19.
  EXPECT_EQ(lines.size() - 2, (n + 1) / 2);
  std::string last = lines[lines.size() - 3];  // odd module count: the last row alone
  std::string upper;
  for (size_t i = 0; i < n; ++i) upper += "▀";
  EXPECT_EQ(last, upper);

  // A second call replaces the image whole, and machine mode writes nothing.
  cap.clear();
  // Set directly on the capture; its destructor turns machine mode off again at the end of the
  // test.
  setMachineMode(true);
  EXPECT_EQ(printQR(link + "2"), path);
  EXPECT_EQ(cap.out(), "");
  EXPECT_EQ(decodeWithZbar(path), link + "2");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 1);
}

// A link of over 4000 characters is too long for a QR code. The message and the bare link are
// written even in machine mode, and no image file is left behind.
TEST_F(QrTest, TooLongLinkCannotBeEncoded) {
  test::ConsoleCapture cap(true);  // the failure is shown in machine mode too
  std::string link = "https://h/#k=" + std::string(4000, 'a');
  EXPECT_EQ(printQR(link), "");
  std::string out = cap.out();
  EXPECT_EQ(out.rfind("(could not render QR) ", 0), 0u);
  EXPECT_EQ(out.substr(out.find('\n') + 1), link + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/quorvel-qr.png"));
}

TEST_F(QrTest, UnsavableImageGivesEmptyPath) {
  test::ConsoleCapture cap(false);
  // TMPDIR now names a folder that does not exist, so saving fails. No "saved" line is written.
  setenv("TMPDIR", (dir + "/missing").c_str(), 1);
  EXPECT_EQ(printQR("https://h/#k=abc"), "");
  EXPECT_EQ(cap.out().find("QR also saved"), std::string::npos);
}

}  // namespace
}  // namespace qv
