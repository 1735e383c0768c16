/*
 * Tests the crypto layer. NewKey gives 32 random bytes and their 43-character unpadded base64url
 * text. A Sealer built from the bytes turns text into a "nonce.ciphertext" frame, and Open turns
 * it back. The tests check frame lengths, fresh nonces, strict base64url decoding, rejection of
 * malformed or altered frames, and sharing one Sealer across threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/crypto.h"

namespace qv {
namespace {

// Records a failed NewSealer as a test failure in the calling test.
std::shared_ptr<const Sealer> sealerFor(const Key& k) {
  auto s = NewSealer(k.bytes);
  EXPECT_TRUE(s.has_value());
  return *s;
}

TEST(Crypto, KeyTextIs43UrlSafeCharsAndDecodesBack) {
  for (int i = 0; i < 50; ++i) {
    Key k = NewKey();
    ASSERT_EQ(k.text.size(), 43u);
    EXPECT_EQ(k.text.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto back = b64urlDecode(k.text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::equal(back->begin(), back->end(), k.bytes.begin(), k.bytes.end()));
  }
}

TEST(Crypto, FrameLengthFollowsFormulaAndRoundTrips) {
  auto s = sealerFor(NewKey());
  for (size_t m : {0, 1, 2, 3, 15, 16, 17, 100, 1000, 40000}) {
    std::string msg(m, 'x');
    auto f = s->Seal(msg);
    ASSERT_TRUE(f);
    // The nonce part is 16 characters, the base64url of 12 bytes, followed by a dot. Next comes
    // the unpadded base64url of the message plus a 16-byte tag, which is ceil(4n/3) = (4n+2)/3
    // characters for n bytes. For m = 0 this gives 16 + 1 + 66/3 = 39. For m = 100 it gives 16 + 1
    // + 466/3 = 172.
    EXPECT_EQ(f->size(), 16 + 1 + (4 * (m + 16) + 2) / 3) << m;
    EXPECT_EQ(f->find('.'), 16u);
    auto back = s->Open(*f);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, msg);
  }
  EXPECT_EQ(s->Seal("")->size(), 39u);
  EXPECT_EQ(s->Seal(std::string(100, 'a'))->size(), 172u);
}

TEST(Crypto, NonAsciiRoundTripAndFreshNonces) {
  auto s = sealerFor(NewKey());
  std::string msg = R"({"t":"text","s":"Grüße, 世界 🙂"})";
  auto a = s->Seal(msg), b = s->Seal(msg);
  ASSERT_TRUE(a && b);
  // Sealing the same text twice gives different frames, because each seal draws a new nonce.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*s->Open(*a), msg);
  EXPECT_EQ(*s->Open(*b), msg);
}

TEST(Crypto, SealerNeeds32ByteKey) {
  for (size_t n : {0, 16, 31, 33}) {
    std::vector<unsigned char> k(n, 1);
    auto s = NewSealer(k);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "key must be 32 bytes");
  }
}

// The cases show that decoding accepts no padding, no standard-alphabet "+" or "/", and no spaces
// or dots, but skips "\n" and "\r". A single leftover character is rejected. So are spare bits
// that are not zero: in "QR", R is 17, whose low four bits are 0001.
TEST(Crypto, Base64UrlDecodingIsStrict) {
  struct Case {
    std::string in;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"QQ", true, "A"},
      {"QUI", true, "AB"},
      {"QUJD", true, "ABC"},
      {"QU\nJ\r\nD", true, "ABC"},  // line breaks are skipped
      {"QR", false, ""},            // spare bits must be zero
      {"Q", false, ""},             // a lone trailing character
      {"QQ==", false, ""},
      {"a+b/", false, ""},
      {"QU.JD", false, ""},
      {"QU JD", false, ""},
  };
  for (const auto& c : cases) {
    auto r = b64urlDecode(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r && c.ok) {
      EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes) << c.in;
    }
  }
}

// A frame without a dot, and an empty frame, both give "bad frame". A nonce of 11 or 13 bytes
// gives "bad nonce length". Extra dots, padding, a ciphertext shorter than the tag and an empty
// ciphertext only need to fail.
TEST(Crypto, OpenRejectsMalformedFrames) {
  Key k = NewKey();
  auto s = sealerFor(k);
  std::string good = *s->Seal("hello there, phone");
  std::string n = good.substr(0, 16), c = good.substr(17);
  auto nonceOf = [](size_t len) { return b64urlEncode(std::string(len, '\x07')); };
  struct Case {
    std::string frame;
    std::string error;  // empty: any error
  } cases[] = {
      {n + c, "bad frame"},
      {"", "bad frame"},
      {n + "." + c + ".", ""},
      {n + "." + c.substr(0, 10) + "." + c.substr(10), ""},
      {n + "." + c + "=", ""},
      {n + "==." + c, ""},
      {nonceOf(11) + "." + c, "bad nonce length"},
      {nonceOf(13) + "." + c, "bad nonce length"},
      {n + "." + c.substr(0, 20), ""},  // shorter than the tag
      {n + ".", ""},
  };
  for (const auto& cs : cases) {
    auto r = s->Open(cs.frame);
    ASSERT_FALSE(r) << cs.frame;
    if (!cs.error.empty()) {
      EXPECT_EQ(r.error(), cs.error) << cs.frame;
    }
  }
  // Standard alphabet: swap one url-safe char for its standard twin.
  std::string std1 = good;
  for (char& ch : std1) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  // The standard-alphabet check runs only when the random frame contains "-" or "_"; otherwise the
  // swap changes nothing.
  if (std1 != good) {
    EXPECT_FALSE(s->Open(std1));
  }
  EXPECT_FALSE(s->Open(n + "." + c.substr(0, 5) + "+" + c.substr(6)));
  EXPECT_FALSE(s->Open(n + "." + c.substr(0, 5) + "/" + c.substr(6)));
  // Another key does not open it.
  EXPECT_FALSE(sealerFor(NewKey())->Open(good));
  // Line breaks inside a part are skipped.
  EXPECT_TRUE(s->Open(n.substr(0, 8) + "\n" + n.substr(8) + "." + c.substr(0, 30) + "\r\n" +
                      c.substr(30)));
}

// Each character other than the dot is replaced by one that surely differs: "B" if it was "A",
// else "A". A change that touches only spare bits is caught by the strict decoder, and any other
// change must make Open fail.
TEST(Crypto, ChangingAnyCharacterBreaksTheFrame) {
  auto s = sealerFor(NewKey());
  std::string good = *s->Seal(std::string(37, 'm'));
  for (size_t i = 0; i < good.size(); ++i) {
    if (good[i] == '.') continue;
    std::string bad = good;
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(s->Open(bad)) << "position " << i;
  }
}

// Four threads each seal and open 300 messages with the same Sealer and no lock of their own.
// Failures are counted atomically, and a wrong round-trip counts as a failure.
TEST(Crypto, ConcurrentUseWithoutLock) {
  auto s = sealerFor(NewKey());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::string msg = "thread " + std::to_string(t) + " msg " + std::to_string(i);
        auto f = s->Seal(msg);
        if (!f || s->Open(*f) != msg) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qv
