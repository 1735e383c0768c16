#include "core/frame.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Frame, EncodesKeysInOrderLeavingOutEmptyAndZero) {
  Frame f;
  f.t = "data";
  f.payload = "P";
  EXPECT_EQ(encodeFrame(f), R"({"t":"data","payload":"P"})");

  Frame all{"peer", "p", "ROOM", 3, 4, 5, "join", "10.0.0.2", "e", "r"};
  EXPECT_EQ(encodeFrame(all),
            R"({"t":"peer","payload":"p","room":"ROOM","id":3,"from":4,"to":5,"event":"join",)"
            R"("ip":"10.0.0.2","error":"e","reason":"r"})");

  EXPECT_EQ(encodeFrame(Frame{}), R"({"t":""})");  // t is always there
}

TEST(Frame, DecodesKnownKeysAndIgnoresUnknownOnes) {
  auto f = decodeFrame(R"({"t":"data","from":7,"payload":"a.b","extra":{"x":[1,2]},"v":1.5})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->t, "data");
  EXPECT_EQ(f->from, 7);
  EXPECT_EQ(f->payload, "a.b");
  EXPECT_EQ(f->to, 0);
  EXPECT_TRUE(f->room.empty());

  auto round = decodeFrame(encodeFrame(Frame{"hosted", "", "ABC234", 0, 0, 9, "", "", "", ""}));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->room, "ABC234");
  EXPECT_EQ(round->to, 9);
}

TEST(Frame, RejectsWhatIsNotAFrame) {
  for (const char* text : {"", "not json", "[1,2]", "\"data\"", "{\"t\":5}", "{\"payload\":{}}",
                           "{\"id\":\"3\"}", "{\"id\":1.5}", "{\"to\":18446744073709551615}",
                           "{\"t\":\"data\""}) {
    EXPECT_FALSE(decodeFrame(text)) << text;
  }
  // A frame without t decodes with an empty type, which no receiver acts on.
  auto f = decodeFrame("{}");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->t.empty());
}

}  // namespace
}  // namespace qv
