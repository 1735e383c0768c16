/*
 * Tests the session that opens each sealed message from the phone, parses it as strict JSON and
 * dispatches it to the injector, screener, brightener and clipboard fakes, sealing any reply
 * through a send function. Rig builds a fresh key and sealer, the fakes, and a Session whose send
 * function opens every reply and records the plaintext. in() seals a message with the same key, so
 * the tests work only with the injector's recorded call strings and the opened replies. The Rig
 * destructor closes the session and then waits until worker threads release their references to
 * it.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <thread>

#include "capture.h"
#include "core/session.h"
#include "fakes.h"

namespace qv {
namespace {

namespace json = boost::json;
using test::ConsoleCapture;

struct Rig {
  Key key = NewKey();
  // Members initialise in declaration order, so key is ready here; the result of NewSealer is
  // dereferenced on the assumption that it succeeds.
  std::shared_ptr<const Sealer> sealer = *NewSealer(key.bytes);
  std::shared_ptr<test::RecordingInjector> inj = std::make_shared<test::RecordingInjector>();
  std::shared_ptr<test::FakeScreener> scr = std::make_shared<test::FakeScreener>();
  std::shared_ptr<test::FakeBrightener> br = std::make_shared<test::FakeBrightener>();
  std::shared_ptr<test::FakeClipper> clip = std::make_shared<test::FakeClipper>();
  // Opened replies; shared with the send function, which stream and clipboard threads may
  // still call briefly after the test's Rig is gone.
  struct Sent {
    std::mutex mu;
    std::vector<std::string> list;
  };
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  std::shared_ptr<Session> s;

  Rig() {
    s = std::make_shared<Session>(sealer, inj, scr, br, clip,
                                  [sealer = sealer, sent = sent](const std::string& f) {
                                    // A reply that fails to open is still recorded as
                                    // "<unopenable>", so a test sees it instead of missing it.
                                    auto plain = sealer->Open(f);
                                    std::lock_guard lk(sent->mu);
                                    sent->list.push_back(plain ? *plain : "<unopenable>");
                                  });
  }
  // Stream and clipboard threads hold the session until they notice the stop; waiting
  // for them keeps a test's threads from running into the next test or process exit.
  ~Rig() {
    s->Close();
    // The result of eventually is ignored, so a thread still holding the session after about two
    // seconds does not fail the test.
    eventually([&] { return s.use_count() == 1; });
  }
  // Sealing with the rig's own sealer makes the payload openable by the session, unlike the
  // foreign-key payloads in PayloadThatDoesNotOpenIsDropped.
  void in(const std::string& msg) { s->Handle(*sealer->Seal(msg)); }
  std::vector<std::string> replies() {
    std::lock_guard lk(sent->mu);
    return sent->list;
  }
  // Waits for a condition set by a worker thread.
  template <class F>
  static bool eventually(F f) {
    // 200 tries 10 ms apart give about two seconds before it gives up and returns false.
    for (int i = 0; i < 200; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

using Calls = std::vector<std::string>;

// Keys match in any letter case, null counts as absent (0), the last repeated key wins, and the
// full int64 range is accepted. A string, fraction, exponent or out-of-range value drops the whole
// message, as does an unknown type, trailing text or a non-object. An invalid byte in text becomes
// U+FFFD. For mvabs on the display at X -1920, nx 0.5 gives -1920 + 960 = -960, nx 1 is clamped to
// the last column (-1), and ny 0.999 gives 1078.92, truncated to 1078.
TEST(Session, InputDispatchAndJsonStrictness) {
  struct Case {
    const char* msg;
    Calls calls;
  } cases[] = {
      {R"({"t":"mv","dx":3,"dy":-4})", {"MoveRel(3,-4)"}},
      {R"({"T":"mv","DX":5,"Dy":1})", {"MoveRel(5,1)"}},  // keys ignore letter case
      {R"({"t":"mv","dx":null,"dy":2,"extra":{"a":[1]}})", {"MoveRel(0,2)"}},
      {R"({"t":"mv","dx":1,"dx":7})", {"MoveRel(7,0)"}},  // the last of a repeated key
      {R"({"t":"mv","dx":-0})", {"MoveRel(0,0)"}},
      {R"({"t":"mv","dx":-9223372036854775808,"dy":9223372036854775807})",
       {"MoveRel(-9223372036854775808,9223372036854775807)"}},
      {R"({"t":"mv","dx":"3"})", {}},                   // wrong JSON type drops the message
      {R"({"t":"mv","dx":1.0})", {}},                   // fraction in an integer key
      {R"({"t":"scroll","dy":1.5})", {}},
      {R"({"t":"scroll","dy":1e2})", {}},               // exponent in an integer key
      {R"({"t":"mv","dx":9223372036854775808})", {}},   // out of range
      {R"({"t":"mv","dx":1,"x":"no"})", {}},            // unused key still type-checked
      {R"({"t":"MV","dx":1})", {}},                     // type compared case-sensitively
      {R"({"t":"m"})", {}},
      {R"({"t":"clipwatchx"})", {}},
      {R"({"t":"mv"} trailing)", {}},
      {R"(["mv"])", {}},
      {"not json", {}},
      {R"({"t":"scroll","dx":-1,"dy":2})", {"Scroll(-1,2)"}},
      {R"({"t":"click"})", {"Click(left,0)"}},
      {R"({"t":"click","b":"right","double":true})", {"Click(right,1)"}},
      {R"({"t":"click","double":1})", {}},
      {R"({"t":"down"})", {"Toggle(left,1)"}},
      {R"({"t":"up","b":"middle"})", {"Toggle(middle,0)"}},
      {R"({"t":"key","k":"a","mods":["ctrl","shift"]})", {"KeyTap(a,ctrl+shift)"}},
      {R"({"t":"key","k":"enter","mods":null})", {"KeyTap(enter,)"}},
      {R"({"t":"key","k":"a","mods":["ctrl",1]})", {}},
      {R"({"t":"key","k":"a","mods":"ctrl"})", {}},
      {R"({"t":"kdown","k":"shift"})", {"KeyToggle(shift,1)"}},
      {R"({"t":"kup","k":"shift"})", {"KeyToggle(shift,0)"}},
      {R"({"t":"text","s":"Grüße <&> \u00e9"})", {"TypeStr(Grüße <&> é)"}},
      {"{\"t\":\"text\",\"s\":\"a\xff" "b\"}", {"TypeStr(a\xEF\xBF\xBD" "b)"}},
      {R"({"t":"media","k":"playpause"})", {"Media(playpause)"}},
      // Display at X -1920: clamped to its left edge and last row.
      {R"({"t":"mvabs","nx":-0.2,"ny":2})", {"MoveAbs(-1920,1079)"}},
      {R"({"t":"mvabs","nx":0.5,"ny":0})", {"MoveAbs(-960,0)"}},
      {R"({"t":"mvabs","nx":1,"ny":0.999})", {"MoveAbs(-1,1078)"}},
      {R"({"t":"mvabs","nx":"0.5"})", {}},
      {R"({"t":"clickabs","nx":1,"ny":1,"b":"right"})", {"MoveAbs(-1,1079)", "Click(right,0)"}},
      {R"({"t":"clickabs","double":true})", {"MoveAbs(-1920,0)", "Click(left,1)"}},
  };
  Rig rig;
  // With no view message, absolute moves use the first display, which starts at X -1920, so the
  // results are negative.
  rig.scr->displays = {{-1920, 0, 1920, 1080}, {0, 0, 2560, 1440}};
  for (const auto& c : cases) {
    rig.inj->clear();
    rig.in(c.msg);
    EXPECT_EQ(rig.inj->calls(), c.calls) << c.msg;
  }
  // Input commands never produce replies.
  EXPECT_TRUE(rig.replies().empty());
}

// A payload sealed with another key, raw garbage and an empty string are all dropped without
// injection, reply, console output or pairing, and they leave the session usable.
TEST(Session, PayloadThatDoesNotOpenIsDropped) {
  // Captures console output so the test can check that dropped payloads print nothing.
  ConsoleCapture cap(true);
  Rig rig;
  auto other = *NewSealer(NewKey().bytes);
  rig.s->Handle(*other->Seal(R"({"t":"hello"})"));
  rig.s->Handle(*other->Seal(R"({"t":"mv","dx":1})"));
  rig.s->Handle("garbage");
  rig.s->Handle("");
  EXPECT_TRUE(rig.inj->calls().empty());
  EXPECT_TRUE(rig.replies().empty());
  EXPECT_EQ(cap.out(), "");
  EXPECT_FALSE(rig.s->isPaired());
  rig.in(R"({"t":"mv","dx":1})");  // still usable afterwards
  EXPECT_EQ(rig.inj->calls(), Calls{"MoveRel(1,0)"});
}

TEST(Session, PingPong) {
  Rig rig;
  rig.in(R"({"t":"ping"})");
  rig.in(R"({"t":"ping","i":41})");
  rig.in(R"({"t":"ping","i":4.1})");
  // A missing i is echoed as 0, and a fractional i drops the ping, so two pongs come back from
  // three pings. Reply keys come out sorted.
  EXPECT_EQ(rig.replies(), (Calls{R"({"i":0,"t":"pong"})", R"({"i":41,"t":"pong"})"}));
}

// The welcome lists the capability flags, the host name and OS, the first display as screen and
// every display under screens. Each hello sends the same welcome and prints one paired event line.
TEST(Session, HelloWithoutBrightnessOrChooser) {
  ConsoleCapture cap(true);
  Rig rig;
  rig.scr->displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  rig.clip->available = true;
  rig.in(R"({"t":"mv","dx":2})");  // before hello: injected all the same
  rig.in(R"({"t":"hello","v":1,"ua":"test"})");
  rig.in(R"({"t":"hello"})");
  EXPECT_TRUE(rig.s->isPaired());
  EXPECT_EQ(rig.inj->calls(), Calls{"MoveRel(2,0)"});
  auto r = rig.replies();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0],
            R"({"cap":{"bright":false,"clip":true,"keyhold":true,"screen":true},"name":"testhost",)"
            R"("os":"windows","screen":{"h":1080,"w":1920},"screens":[{"h":1080,"w":1920},)"
            R"({"h":1024,"w":1280}],"t":"welcome"})");
  EXPECT_EQ(r[1], r[0]);
  EXPECT_EQ(cap.out(), "@qv event=paired\n@qv event=paired\n");
  EXPECT_NE(cap.err().find("paired with a phone\n"), std::string::npos);
}

// bright takes the first screen's level (70). brights keeps the nameless screen with level -1, and
// the chooser supplies backend and backends. The label's angle brackets come back escaped.
TEST(Session, HelloWithBrightnessAndChooser) {
  Rig rig;
  test::FakeChooser ch;
  ch.active = "ddc";
  ch.list = {{"ddc", "DDC/CI", "hw"}, {"gamma", "Gamma <soft>", "sw"}};
  rig.br->available = true;
  rig.br->screens = {{"MON1", 70}, {"", -1}};
  rig.br->choice = &ch;
  rig.in(R"({"t":"hello"})");
  auto r = rig.replies();
  ASSERT_EQ(r.size(), 1u);
  auto w = json::parse(r[0]).as_object();
  EXPECT_EQ(w["bright"], 70);
  EXPECT_EQ(json::serialize(w["brights"]), R"([{"name":"MON1","v":70},{"name":"","v":-1}])");
  EXPECT_EQ(w["backend"], "ddc");
  EXPECT_EQ(w["backends"].as_array().size(), 2u);
  EXPECT_EQ(w["cap"].as_object()["bright"], true);
  EXPECT_NE(r[0].find(R"("label":"Gamma \u003csoft\u003e")"), std::string::npos);
  // ch is destroyed before rig, so the pointer is cleared to keep the Rig destructor from reaching
  // a destroyed chooser.
  rig.br->choice = nullptr;
}

TEST(Session, ViewDisplayChoiceSteersAbsoluteMoves) {
  Rig rig;
  rig.scr->displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // d 1 selects the second display at X 1920, so the following mvabs at 0,0 lands on 1920,0.
  rig.in(R"({"t":"view","on":true,"fps":5,"q":50,"scale":50,"d":1})");
  rig.in(R"({"t":"mvabs","nx":0,"ny":0})");
  rig.in(R"({"t":"view","on":false})");
  EXPECT_EQ(rig.inj->calls(), Calls{"MoveAbs(1920,0)"});

  Rig one;  // one display: d 1 falls back to display 0
  one.in(R"({"t":"view","on":true,"d":1})");
  one.in(R"({"t":"mvabs","nx":0.5,"ny":0.5})");
  EXPECT_EQ(one.inj->calls(), Calls{"MoveAbs(960,540)"});

  Rig none;  // empty display list: the main display size from the injector
  none.scr->displays = {};
  none.inj->screen = {800, 600};
  // nx and ny of 1 are clamped to the last pixel of the 800x600 size: 799,599.
  none.in(R"({"t":"mvabs","nx":1,"ny":1})");
  EXPECT_EQ(none.inj->calls(), Calls{"MoveAbs(799,599)"});
}

// An unavailable screener answers view with viewerr "unsupported". Brightness is applied on a
// worker thread, hence the polling.
TEST(Session, DeviceMessagesReachTheirHandlers) {
  Rig rig;
  rig.scr->available = false;
  rig.in(R"({"t":"view","on":true})");
  EXPECT_EQ(rig.replies(), Calls{R"({"reason":"unsupported","t":"viewerr"})"});

  rig.br->available = true;
  rig.br->screens = {{"A", 10}, {"B", 20}};
  rig.in(R"({"t":"bright","v":40,"bd":null})");
  EXPECT_TRUE(Rig::eventually([&] { return !rig.br->sets().empty(); }));
  // A null bd means every screen, recorded as index -1.
  EXPECT_EQ(rig.br->sets().front(), (std::pair<int64_t, int64_t>{-1, 40}));
  rig.in(R"({"t":"bright","v":40,"bd":0.5})");  // dropped whole
  // Waits to give a worker thread time to act before checking that the dropped message set
  // nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.br->sets().size(), 1u);

  rig.clip->available = true;
  rig.in(R"({"t":"clip","s":"from phone"})");
  EXPECT_EQ(rig.clip->writes(), Calls{"from phone"});
  rig.in(R"({"t":"clipget"})");
  EXPECT_EQ(rig.replies().back(), R"({"s":"from phone","t":"clip"})");
}

// Passes if closing before and after view and clipwatch, repeatedly, neither crashes nor hangs;
// the Rig destructor closes once more.
TEST(Session, CloseIsSafeTwiceAndWhenIdle) {
  Rig rig;
  rig.s->Close();
  rig.in(R"({"t":"view","on":true})");
  rig.in(R"({"t":"clipwatch","on":true})");
  rig.s->Close();
  rig.s->Close();
  SUCCEED();
}

TEST(Reply, SortedKeysAndEscaping) {
  json::object o{{"t", "x"},
                 {"b", json::object{{"z", 1}, {"a", json::array{true, nullptr, -5}}}},
                 {"B", "<a href=\"x\">&\n\t\x01</a>"},
                 {"a", "bad\xff\xfe utf8 \xED\xA0\x80 é \xE2\x80\xA8"}};
  EXPECT_EQ(encodeReply(o),
            R"({"B":"\u003ca href=\"x\"\u003e\u0026\n\t\u0001\u003c/a\u003e",)"
            "\"a\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD utf8 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9 \\u2028\","
            R"("b":{"a":[true,null,-5],"z":1},"t":"x"})");
}

}  // namespace
}  // namespace qv
