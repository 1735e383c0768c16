/*
 * Tests where and how the identity key is kept. loadOrCreateIdentity reads the key from
 * XDG_CONFIG_HOME/quorvel/identity, or writes a new one there. It creates the folders with mode
 * 0700 and the file with 0600. Each test points XDG_CONFIG_HOME into a fresh temporary folder and
 * restores it afterwards. The tests cover a stable key, a forced reset, tolerated white space, bad
 * files replaced, and an unusable folder reported as an error. The Room test checks deriveRoom
 * against fixed values and its six-character alphabet.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/identity.h"
#include "platform/platform.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class IdentityTest : public ::testing::Test {
 protected:
  // The previous value, or its absence, is saved so TearDown can restore exactly that. The cfg
  // folder itself is left for the code under test to create.
  void SetUp() override {
    char tmpl[] = "/tmp/qv-identity-XXXXXX";
    root = mkdtemp(tmpl);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved = old;
    hadOld = old != nullptr;
    setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
  }
  void TearDown() override {
    if (hadOld) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
  }
  std::string file() { return root + "/cfg/quorvel/identity"; }
  void write(const std::string& text) {
    fs::create_directories(root + "/cfg/quorvel");
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read() { return *platform::readFile(file()); }
  // Keeps only the permission bits. A failed stat is recorded as a test failure and gives 0.
  static int mode(const std::string& p) {
    struct stat st{};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }
  std::string root, saved;
  bool hadOld = false;
};

// The flag false reuses a stored key, while true replaces it. The file holds exactly the key text
// after each write. Its mode is still 0600 after the replacement.
TEST_F(IdentityTest, RememberedKeyIsStableUntilReset) {
  auto a = loadOrCreateIdentity(false);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(mode(root + "/cfg"), 0700);
  EXPECT_EQ(mode(root + "/cfg/quorvel"), 0700);
  EXPECT_EQ(mode(file()), 0600);
  EXPECT_EQ(read(), a->text);  // no line break
  auto b = loadOrCreateIdentity(false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, a->text);
  EXPECT_EQ(deriveRoom(b->bytes), deriveRoom(a->bytes));
  auto c = loadOrCreateIdentity(true);
  ASSERT_TRUE(c);
  EXPECT_NE(c->text, a->text);
  EXPECT_EQ(read(), c->text);
  EXPECT_EQ(mode(file()), 0600);
  // Nothing but the identity is left in the folder (no stray temp files).
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/cfg/quorvel"), fs::directory_iterator{}), 1);
}

TEST_F(IdentityTest, SurroundingWhiteSpaceIsAccepted) {
  Key k = NewKey();
  write("  " + k.text + " \n");
  auto got = loadOrCreateIdentity(false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, k.text);
  EXPECT_EQ(got->bytes, k.bytes);
}

// Each bad file is written by the test with default permissions. It must come back holding a new
// key with mode 0600, so the loader rewrites the file rather than just failing. The cases are a
// padded key, standard-alphabet characters, encodings of 31 and 33 bytes, text, an empty file and
// binary bytes.
TEST_F(IdentityTest, UnusableFileIsReplaced) {
  Key k = NewKey();
  std::string stdAlpha = "+" + k.text.substr(1);
  std::string slash = k.text.substr(0, 42) + "/";
  std::string bytes31 = b64urlEncode(std::string(31, 'a'));
  std::string bytes33 = b64urlEncode(std::string(33, 'a'));
  for (const std::string& bad :
       {k.text + "=", stdAlpha, slash, bytes31, bytes33, std::string("not a key at all"),
        std::string(""), std::string("\x00\xff", 2)}) {
    write(bad);
    auto got = loadOrCreateIdentity(false);
    ASSERT_TRUE(got) << bad;
    EXPECT_NE(got->text, bad);
    EXPECT_NE(got->bytes, k.bytes);
    EXPECT_EQ(read(), got->text) << bad;
    EXPECT_EQ(mode(file()), 0600);
  }
}

// With XDG_CONFIG_HOME naming a regular file, both the path lookup and the loader fail instead of
// falling back.
TEST_F(IdentityTest, UnusableFolderIsAnError) {
  std::ofstream(root + "/plainfile") << "x";
  setenv("XDG_CONFIG_HOME", (root + "/plainfile").c_str(), 1);
  EXPECT_FALSE(identityPath());
  EXPECT_FALSE(loadOrCreateIdentity(false));
}

TEST(Room, KnownValuesAndAlphabet) {
  std::array<unsigned char, 32> zero{}, seq{};
  for (int i = 0; i < 32; ++i) seq[i] = static_cast<unsigned char>(i);
  // Expected values computed independently: SHA-256("quorvel-room-v1\0" + key), low 5 bits.
  EXPECT_EQ(deriveRoom(zero), "BVNFJN");
  EXPECT_EQ(deriveRoom(seq), "DZNVT2");
  // The alphabet has 32 characters with no I, O, 0 or 1, so each character holds 5 bits. Allowing
  // up to 10 repeats among 200 random keys keeps a chance collision from failing the test.
  std::set<std::string> rooms;
  for (int i = 0; i < 200; ++i) {
    std::string r = deriveRoom(NewKey().bytes);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << r;
    rooms.insert(r);
  }
  EXPECT_GT(rooms.size(), 190u);
}

}  // namespace
}  // namespace qv
