/*
 * Exercises the Session's brightness and clipboard handling through SessionRig: each test feeds
 * sealed JSON messages with in(), then checks what the fake devices recorded and which replies
 * came back. GatedBrightener holds Set calls until release(), so further requests queue while a
 * set is in progress; this lets the tests see which queued requests survive. BrightRig::settle
 * opens that gate and waits for the worker to finish. ScriptedClipper lets a test replace the
 * clipboard text, count reads and make writes fail. ClipRig::clips gathers the text of every
 * "clip" reply.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <condition_variable>

#include "core/capture.h"
#include "session_rig.h"

namespace qv {
namespace {

using test::SessionRig;
using Sets = std::vector<std::pair<int64_t, int64_t>>;

// A brightener whose first Set blocks until released, like a slow PowerShell run.
class GatedBrightener : public test::FakeBrightener {
 public:
  // Counts the call and wakes waitStarted before blocking. Every call made before release() waits
  // here, and open is never reset, so calls after release pass straight through.
  void Set(int64_t screen, int64_t pct) override {
    std::unique_lock lk(m);
    ++started;
    cv.notify_all();
    // The predicate covers spurious wakeups and a release that came before this wait.
    cv.wait(lk, [&] { return open; });
    // The mutex is dropped before the base Set records the value, so waitStarted and release are
    // not held up by it.
    lk.unlock();
    FakeBrightener::Set(screen, pct);
  }
  void waitStarted(int n) {
    std::unique_lock lk(m);
    // Gives up after five seconds without reporting it; a test that goes on after a timeout simply
    // sees different sets.
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lk(m);
    // Wakes any Set blocked on the gate.
    open = true;
    cv.notify_all();
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool open = false;
};

// Keeps its own typed pointer gb to the brightener the session uses, so tests can work the gate
// and set screens.
struct BrightRig : SessionRig {
  std::shared_ptr<GatedBrightener> gb;
  explicit BrightRig(std::shared_ptr<GatedBrightener> b)
      : SessionRig(std::make_shared<test::RecordingInjector>(), std::make_shared<test::FakeScreener>(),
                   b, std::make_shared<test::FakeClipper>()),
        gb(std::move(b)) {
    // Without available the session ignores bright messages, as the unavailable test shows.
    gb->available = true;
    // Two screens, so indexes 0 and 1 are valid; the clamping case with bd 3 falls back to all
    // screens (-1).
    gb->screens = {{"A", 40}, {"B", 60}};
  }
  BrightRig() : BrightRig(std::make_shared<GatedBrightener>()) {}
  // Lets the worker run dry and returns what it applied.
  Sets settle(size_t want) {
    // Opening the gate lets the blocked Set and any queued request run.
    gb->release();
    eventually([&] { return gb->sets().size() >= want; });
    // The extra 50 ms gives a surplus Set time to appear, so the equality checks also catch too
    // many applied values.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return gb->sets();
  }
};

// While Set(20) is blocked, three all-screen requests arrive and only the last one survives,
// giving {-1,20} then {-1,50}; -1 is all screens.
TEST(Brightness, BurstWhileSetRunsAppliesOnlyTheLatest) {
  BrightRig rig;
  rig.in(R"({"t":"bright","v":20})");
  // Waiting until the worker is inside Set makes the later messages queue behind 20 instead of
  // racing it.
  rig.gb->waitStarted(1);
  for (int v : {30, 40, 50}) rig.in(R"({"t":"bright","v":)" + std::to_string(v) + "}");
  EXPECT_EQ(rig.settle(2), (Sets{{-1, 20}, {-1, 50}}));
}

// A pending request for screen 1 (30) is dropped when an all-screens request (bd null, 40) follows
// it.
TEST(Brightness, AllScreensSupersedesAPendingSingleScreen) {
  BrightRig rig;
  rig.in(R"({"t":"bright","v":20})");
  rig.gb->waitStarted(1);
  rig.in(R"({"t":"bright","v":30,"bd":1})");
  rig.in(R"({"t":"bright","v":40,"bd":null})");
  EXPECT_EQ(rig.settle(2), (Sets{{-1, 20}, {-1, 40}}));
}

// An all-screens request followed by a single-screen one keeps both, in arrival order: 30 on all
// screens, then 45 on screen 1.
TEST(Brightness, AllScreensGoesBeforeALaterSingleScreen) {
  BrightRig rig;
  rig.in(R"({"t":"bright","v":20})");
  rig.gb->waitStarted(1);
  rig.in(R"({"t":"bright","v":30,"bd":-1})");
  rig.in(R"({"t":"bright","v":45,"bd":1})");
  EXPECT_EQ(rig.settle(3), (Sets{{-1, 20}, {-1, 30}, {1, 45}}));
}

// Values below 5 become 5 and above 100 become 100. A screen index past the two screens becomes
// -1, while index 0 is kept.
TEST(Brightness, ClampsAndFallsBackToAllScreens) {
  struct Case {
    const char* msg;
    std::pair<int64_t, int64_t> want;
  } cases[] = {
      {R"({"t":"bright","v":0})", {-1, 5}},
      {R"({"t":"bright","v":250})", {-1, 100}},
      {R"({"t":"bright","v":70,"bd":3})", {-1, 70}},  // only two screens
      {R"({"t":"bright","v":70,"bd":0})", {0, 70}},
  };
  for (const auto& c : cases) {
    // A fresh rig per case, so no earlier case's applied values show up.
    BrightRig rig;
    rig.in(c.msg);
    EXPECT_EQ(rig.settle(1), Sets{c.want}) << c.msg;
  }
}

TEST(Brightness, UnavailableBrightenerIgnoresMessages) {
  BrightRig rig;
  // settle(0) returns at once and then waits 50 ms, so a late Set would still be seen.
  rig.gb->available = false;
  rig.in(R"({"t":"bright","v":50})");
  EXPECT_TRUE(rig.settle(0).empty());
}

// No screens, or one screen reading -1, give an empty object. One readable screen gives "bright".
// Two or more give a "brights" list that keeps -1 entries.
TEST(Brightness, SnapshotKeys) {
  BrightRig rig;
  rig.gb->screens = {};
  EXPECT_TRUE(rig.s->brightSnapshot().empty());
  rig.gb->screens = {{"X", -1}};
  EXPECT_TRUE(rig.s->brightSnapshot().empty());
  rig.gb->screens = {{"X", 35}};
  EXPECT_EQ(boost::json::serialize(rig.s->brightSnapshot()), R"({"bright":35})");
  rig.gb->screens = {{"X", -1}, {"Y", 80}};
  EXPECT_EQ(boost::json::serialize(rig.s->brightSnapshot()),
            R"({"brights":[{"name":"X","v":-1},{"name":"Y","v":80}]})");
}

TEST(Brightness, SelectBackendSwitchesAndReports) {
  // With true, the session writes "@qv" lines to standard output, as the last check reads.
  test::ConsoleCapture console(true);
  BrightRig rig;
  test::FakeChooser chooser;
  chooser.list = {{"ddc", "Monitor (DDC/CI)", "ddc"}, {"wmi", "Laptop panel", "wmi"}};
  chooser.active = "wmi";
  rig.gb->choice = &chooser;
  // An unknown name and an empty name both produce no reply.
  rig.in(R"({"t":"brightend","be":"nope"})");
  rig.in(R"({"t":"brightend","be":""})");
  EXPECT_TRUE(rig.replies().empty());
  // A known backend produces one "brightend" reply with the backend, "bright" (40, screen A here)
  // and the whole screen list.
  rig.in(R"({"t":"brightend","be":"ddc"})");
  ASSERT_EQ(rig.replies().size(), 1u);
  EXPECT_EQ(boost::json::serialize(rig.replies()[0]),
            R"({"backend":"ddc","bright":40,"brights":[{"name":"A","v":40},{"name":"B","v":60}],"t":"brightend"})");
  EXPECT_EQ(console.out(), "@qv brightness=ddc\n");
  // The chooser is a local destroyed before rig, and the session still holds the brightener, so
  // the pointer is cleared while the chooser still exists.
  rig.gb->choice = nullptr;
}

// A clipboard whose text the test changes, and whose writes can fail.
class ScriptedClipper : public test::FakeClipper {
 public:
  // Atomic because the session's watch thread reads these while the test sets them.
  std::atomic<bool> failWrite{false};
  std::atomic<int> reads{0};
  std::expected<std::string, std::string> Read() override {
    ++reads;
    return FakeClipper::Read();
  }
  std::expected<void, std::string> Write(const std::string& t) override {
    // The message must match what the failed-write test looks for in the log.
    if (failWrite) return std::unexpected("exit status 1");
    return FakeClipper::Write(t);
  }
  void set(const std::string& t) { text = t; }
};

struct ClipRig : SessionRig {
  std::shared_ptr<ScriptedClipper> cb;
  explicit ClipRig(std::shared_ptr<ScriptedClipper> c)
      : SessionRig(std::make_shared<test::RecordingInjector>(), std::make_shared<test::FakeScreener>(),
                   std::make_shared<test::FakeBrightener>(), c),
        cb(std::move(c)) {
    // Without available the session does not touch the clipboard; the last test turns it off.
    cb->available = true;
  }
  ClipRig() : ClipRig(std::make_shared<ScriptedClipper>()) {}
  std::vector<std::string> clips() {
    std::vector<std::string> out;
    // Only replies typed "clip", keeping each one's "s" text.
    for (auto& o : repliesOf("clip")) out.emplace_back(o.at("s").as_string());
    return out;
  }
};

using Texts = std::vector<std::string>;

// 16384 bytes is the largest size accepted in either direction: 16385 bytes from the phone is not
// written, and a 16385-byte clipboard is not sent. Empty text is written, but an empty clipboard
// is not sent.
TEST(Clipboard, SizeLimitBothWays) {
  ClipRig rig;
  std::string limit(16384, 'x'), over(16385, 'y');
  rig.in(boost::json::serialize(boost::json::object{{"t", "clip"}, {"s", over}}));
  EXPECT_TRUE(rig.cb->writes().empty());
  rig.in(boost::json::serialize(boost::json::object{{"t", "clip"}, {"s", limit}}));
  EXPECT_EQ(rig.cb->writes(), Texts{limit});
  rig.in(R"({"t":"clip","s":""})");
  EXPECT_EQ(rig.cb->writes().size(), 2u) << "an empty text is written too";

  rig.cb->set(over);
  rig.in(R"({"t":"clipget"})");
  rig.cb->set("");
  rig.in(R"({"t":"clipget"})");
  EXPECT_TRUE(rig.clips().empty()) << "oversized and empty clipboards are never sent";
  rig.cb->set(limit);
  rig.in(R"({"t":"clipget"})");
  EXPECT_EQ(rig.clips(), Texts{limit});
}

// Text written from the phone is not sent back by pushClip(false), but clipget always sends the
// current text, even twice. A new local text is sent once; the repeated pushClip finds nothing
// changed.
TEST(Clipboard, EchoAvoidanceAndForcedGet) {
  ClipRig rig;
  rig.in(R"({"t":"clip","s":"from phone"})");
  rig.s->pushClip(false);
  EXPECT_TRUE(rig.clips().empty()) << "the phone's own text is not sent back";
  rig.in(R"({"t":"clipget"})");
  rig.in(R"({"t":"clipget"})");
  EXPECT_EQ(rig.clips(), (Texts{"from phone", "from phone"}));
  rig.cb->set("copied here");
  rig.s->pushClip(false);
  rig.s->pushClip(false);
  EXPECT_EQ(rig.clips(), (Texts{"from phone", "from phone", "copied here"}));
}

// Turning the watch on pushes the current text at once, and repeating it does not resend. While
// on, polls send each change once and skip text that came from the phone.
TEST(Clipboard, WatchSendsEachNewTextOnce) {
  ClipRig rig;
  rig.cb->set("at start");
  rig.in(R"({"t":"clipwatch","on":true})");
  EXPECT_EQ(rig.clips(), Texts{"at start"}) << "the first push is forced and immediate";
  rig.in(R"({"t":"clipwatch","on":true})");
  EXPECT_EQ(rig.clips(), Texts{"at start"}) << "a second clipwatch does not resend";

  rig.cb->set("abc");
  // Waits up to three seconds for a poll to pick up "abc".
  ASSERT_TRUE(SessionRig::eventually([&] { return rig.clips().size() == 2; }, std::chrono::seconds(3)));
  EXPECT_EQ(rig.clips().back(), "abc");
  // Text from the phone while watching is not echoed by the next polls.
  rig.in(R"({"t":"clip","s":"typed on phone"})");
  // Counts reads so the next wait can prove that two polls ran after the phone's text arrived.
  int reads = rig.cb->reads;
  ASSERT_TRUE(SessionRig::eventually([&] { return rig.cb->reads >= reads + 2; }, std::chrono::seconds(4)));
  EXPECT_EQ(rig.clips(), (Texts{"at start", "abc"}));

  rig.in(R"({"t":"clipwatch","on":false})");
  // Lets a poll already under way finish before the read count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reads = rig.cb->reads;
  rig.cb->set("after stop");
  // No reads during 1.5 s shows the polling ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(rig.cb->reads, reads) << "the watch ended";
  EXPECT_EQ(rig.clips().size(), 2u);
}

// A failed write is only logged, with no reply. With the clipboard unavailable, clipget and
// clipwatch never read it.
TEST(Clipboard, FailedWriteIsLoggedOnlyAndUnavailableDoesNothing) {
  test::ConsoleCapture console(false);
  ClipRig rig;
  rig.cb->failWrite = true;
  rig.in(R"({"t":"clip","s":"x"})");
  EXPECT_NE(console.err().find("clipboard write failed: exit status 1"), std::string::npos);
  EXPECT_TRUE(rig.replies().empty());

  rig.cb->available = false;
  rig.cb->set("something");
  rig.in(R"({"t":"clipget"})");
  rig.in(R"({"t":"clipwatch","on":true})");
  EXPECT_EQ(rig.cb->reads, 0);
  EXPECT_TRUE(rig.replies().empty());
}

}  // namespace
}  // namespace qv
