/*
 * Tests stream parameter clamping, chunk encoding and the Session's screen view. ScriptedScreener
 * stands in for capture: it returns byte runs of a chosen length with a known pattern, can be made
 * to fail, and records each call's display, scale, quality and time. Tests start, retune and stop
 * the stream with "view" messages. framesOf regroups the "f" chunk replies by frame id and checks
 * chunk order and size. The tests then compare frame content, frame ids, console events and
 * capture timing.
 */
#include <gtest/gtest.h>

#include "core/capture.h"
#include "core/stream_params.h"
#include "session_rig.h"

namespace qv {
namespace {

using test::SessionRig;

// Hands out JPEG-sized byte runs (byte k of frame f is (f + k) mod 251) and records
// what it was asked for.
class ScriptedScreener : public Screener {
 public:
  // One Capture call: display, scale, quality and when it was made.
  struct Call {
    int64_t d, scale, q;
    std::chrono::steady_clock::time_point at;
  };
  // Two displays, so d 0 and 1 are valid and d 2 falls back to 0.
  std::vector<DisplayInfo> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // Atomic because tests change length and fail while the stream thread captures.
  std::atomic<size_t> length{1000};
  std::atomic<bool> fail{false};

  bool Available() override { return true; }
  std::vector<DisplayInfo> Displays() override { return displays; }
  std::expected<CapturedFrame, std::string> Capture(int64_t d, int64_t sc, int64_t q) override {
    std::lock_guard lk(mu);
    calls.push_back({d, sc, q, std::chrono::steady_clock::now()});
    // A failed call is still recorded, so it moves the byte pattern of later frames on by one.
    if (fail) return std::unexpected("no pixels");
    CapturedFrame f{std::vector<unsigned char>(length), 640, 360};
    // Byte k of the n-th call (n from 1) is (n + k) mod 251; e.g. call 1, byte 2 is 3. With no
    // failures, n equals the frame id.
    for (size_t k = 0; k < f.jpeg.size(); ++k) f.jpeg[k] = static_cast<unsigned char>((calls.size() + k) % 251);
    return f;
  }
  std::vector<Call> taken() {
    std::lock_guard lk(mu);
    return calls;
  }

 private:
  std::mutex mu;
  std::vector<Call> calls;
};

struct StreamRig : SessionRig {
  std::shared_ptr<ScriptedScreener> screen;
  explicit StreamRig(std::shared_ptr<ScriptedScreener> sc)
      : SessionRig(std::make_shared<test::RecordingInjector>(), sc,
                   std::make_shared<test::FakeBrightener>(), std::make_shared<test::FakeClipper>()),
        screen(std::move(sc)) {}
  StreamRig() : StreamRig(std::make_shared<ScriptedScreener>()) {}
};

// fps 0 means 8, q and scale 0 mean 55 and 75. Otherwise fps is clamped to 1..20 (-3 to 1, 60 to
// 20), quality to 20..90 and scale to 20..100, so q -1 and scale -50 become 20.
TEST(StreamParams, ClampingTable) {
  struct Case {
    int64_t fps, q, scale;
    StreamParams want;
  } cases[] = {
      {0, 0, 0, {8, 55, 75}},          {60, 5, 150, {20, 20, 100}},  {-3, 0, 0, {1, 55, 75}},
      {1, 20, 20, {1, 20, 20}},        {20, 90, 100, {20, 90, 100}}, {21, 91, 101, {20, 90, 100}},
      {5, -1, -50, {5, 20, 20}},       {12, 70, 19, {12, 70, 20}},
  };
  for (const auto& c : cases) {
    auto p = clampStreamParams(c.fps, c.q, c.scale);
    EXPECT_EQ(p.fps, c.want.fps) << c.fps;
    EXPECT_EQ(p.quality, c.want.quality) << c.q;
    EXPECT_EQ(p.scale, c.want.scale) << c.scale;
  }
  // chunkCount is len over 32768 rounded up: 32768 gives 1, 32769 gives 2, 65537 gives 3.
  EXPECT_EQ(chunkCount(1), 1);
  EXPECT_EQ(chunkCount(32768), 1);
  EXPECT_EQ(chunkCount(32769), 2);
  EXPECT_EQ(chunkCount(65536), 2);
  EXPECT_EQ(chunkCount(65537), 3);
}

// frameChunkText must produce the same text as encodeReply applied to the matching object, also
// for the largest uint32 id and an empty payload.
TEST(StreamParams, ChunkTextIsTheReplyEncoding) {
  std::vector<unsigned char> bytes(1000);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k * 37);
  for (auto [id, s, n, w, h, len] :
       {std::tuple<uint32_t, int64_t, int64_t, int64_t, int64_t, size_t>{1, 0, 1, 1440, 810, 1000},
        {4294967295u, 2, 3, 7, 9, 0}}) {
    std::span<const unsigned char> part(bytes.data(), len);
    boost::json::object o{{"t", "f"}, {"i", id}, {"s", s}, {"n", n},
                          {"w", w},   {"h", h},  {"d", b64urlEncode(part)}};
    EXPECT_EQ(frameChunkText(id, s, n, w, h, part), encodeReply(o));
  }
}

// A default view captures display 0 at scale 75, quality 55; a later view message retunes the
// running stream with clamped values.
TEST(Stream, CaptureGetsClampedParametersAndDisplayFallsBack) {
  StreamRig rig;
  rig.in(R"({"t":"view","on":true})");
  ASSERT_TRUE(SessionRig::eventually([&] { return !rig.screen->taken().empty(); }));
  auto c = rig.screen->taken()[0];
  EXPECT_EQ(c.d, 0);
  EXPECT_EQ(c.scale, 75);
  EXPECT_EQ(c.q, 55);

  // Retuning while streaming: quality, scale and display change from a later frame on.
  rig.in(R"({"t":"view","on":true,"fps":60,"q":5,"scale":150,"d":1})");
  ASSERT_TRUE(SessionRig::eventually([&] {
    auto t = rig.screen->taken();
    // Only the latest call is checked, since frames captured before the retune keep the old
    // values.
    return t.back().d == 1 && t.back().scale == 100 && t.back().q == 20;
  }));
  // A display index past the list falls back to 0.
  rig.in(R"({"t":"view","on":true,"d":2})");
  ASSERT_TRUE(SessionRig::eventually([&] { return rig.screen->taken().back().d == 0; }));
}

// Joins each frame's chunks; checks indexes, counts and sizes on the way.
std::map<uint64_t, std::vector<unsigned char>> framesOf(const std::vector<boost::json::object>& fs,
                                                        std::map<uint64_t, int64_t>* counts = nullptr) {
  std::map<uint64_t, std::vector<unsigned char>> out;
  for (const auto& f : fs) {
    uint64_t i = f.at("i").to_number<uint64_t>();
    auto bytes = *b64urlDecode(f.at("d").as_string());
    EXPECT_LE(bytes.size(), 32768u);
    EXPECT_EQ(static_cast<size_t>(f.at("s").as_int64()) * 32768, out[i].size()) << "chunk order";
    out[i].insert(out[i].end(), bytes.begin(), bytes.end());
    if (counts) (*counts)[i] = f.at("n").as_int64();
    EXPECT_EQ(f.at("w").as_int64(), 640);
    EXPECT_EQ(f.at("h").as_int64(), 360);
  }
  return out;
}

TEST(Stream, ChunkingAtTheBoundaries) {
  // One byte, exactly one chunk, one byte over (two chunks, the second holding one byte) and
  // 100000 bytes (four chunks).
  for (size_t len : {size_t(1), size_t(32768), size_t(32769), size_t(100000)}) {
    StreamRig rig;
    rig.screen->length = len;
    rig.in(R"({"t":"view","on":true,"fps":20})");
    // Waits for enough chunks to cover two frames. Frames after those may be cut short by the
    // stop, so only the first two are checked.
    ASSERT_TRUE(SessionRig::eventually([&] { return rig.repliesOf("f").size() >= static_cast<size_t>(2 * chunkCount(len)); }));
    rig.in(R"({"t":"view","on":false})");
    std::map<uint64_t, int64_t> counts;
    auto frames = framesOf(rig.repliesOf("f"), &counts);
    ASSERT_GE(frames.size(), 2u);
    uint64_t first = frames.begin()->first;
    EXPECT_EQ(first, 1u) << "the first frame is number 1";
    // Complete frames carry exactly the captured bytes.
    for (uint64_t i = first; i < first + 2; ++i) {
      EXPECT_EQ(counts[i], static_cast<int64_t>((len + 32767) / 32768)) << len;
      ASSERT_EQ(frames[i].size(), len);
      // Samples every 997th byte against the screener's pattern; frame id equals call number since
      // no capture fails.
      for (size_t k = 0; k < len; k += 997) EXPECT_EQ(frames[i][k], (i + k) % 251);
    }
    if (len == 32769) {
      auto fs = rig.repliesOf("f");
      // With 32769 bytes, the second chunk sent is frame 1's one leftover byte.
      EXPECT_EQ(b64urlDecode(fs[1].at("d").as_string())->size(), 1u);
    }
  }
}

TEST(Stream, StopBetweenChunksAndRestartKeepsIdsIncreasing) {
  test::ConsoleCapture console(true);
  StreamRig rig;
  // 70000 bytes split into 32768, 32768 and 2464.
  rig.screen->length = 70000;  // three chunks
  std::atomic<int> stops{0};
  // Runs on the sending thread. fetch_add makes the stop fire only after the very first chunk 0,
  // not after chunks of later runs.
  rig.onSend = [&](const boost::json::object& o) {
    if (o.at("t").as_string() == "f" && o.at("s").as_int64() == 0 && stops.fetch_add(1) == 0)
      rig.s->stopStream();
  };
  rig.in(R"({"t":"view","on":true,"fps":20})");
  ASSERT_TRUE(SessionRig::eventually(
      [&] { return console.out().find("@qv event=view-stop\n") != std::string::npos; }));
  auto before = rig.repliesOf("f");
  // Only chunk 0 of the stopped frame went out, yet its n still says 3.
  ASSERT_EQ(before.size(), 1u) << "the stopped frame's other chunks are not sent";
  EXPECT_EQ(before[0].at("n").as_int64(), 3);

  rig.in(R"({"t":"view","on":true,"fps":20})");
  // At least seven chunks in all: the one from before, plus two whole frames after the restart.
  ASSERT_TRUE(SessionRig::eventually([&] { return rig.repliesOf("f").size() >= 7; }));
  rig.in(R"({"t":"view","on":false})");
  ASSERT_TRUE(SessionRig::eventually([&] {
    auto out = console.out();
    // find differing from rfind means "view-stop" appears at least twice.
    return out.find("view-stop") != out.rfind("view-stop");
  }));
  uint64_t last = 0;
  for (const auto& f : rig.repliesOf("f")) {
    uint64_t i = f.at("i").to_number<uint64_t>();
    EXPECT_GE(i, last);
    last = i;
  }
  // Element 1 is the first chunk after the restart; its id is above the stopped frame's, so ids
  // are not reused.
  EXPECT_GT(rig.repliesOf("f")[1].at("i").to_number<uint64_t>(), before[0].at("i").to_number<uint64_t>());
  EXPECT_EQ(console.out(),
            "@qv event=view-start\n@qv event=view-stop\n@qv event=view-start\n@qv event=view-stop\n");
}

// Stopping with no stream prints nothing, and a second view only retunes without another
// view-start. Close ends the stream with one view-stop.
TEST(Stream, SecondViewRetunesWithoutNewStartAndStopWhenIdleIsSilent) {
  test::ConsoleCapture console(true);
  StreamRig rig;
  rig.in(R"({"t":"view","on":false})");
  rig.in(R"({"t":"view","on":true})");
  rig.in(R"({"t":"view","on":true,"q":80})");
  ASSERT_TRUE(SessionRig::eventually([&] {
    auto t = rig.screen->taken();
    return !t.empty() && t.back().q == 80;
  }));
  rig.s->Close();
  ASSERT_TRUE(SessionRig::eventually([&] { return console.out().find("view-stop") != std::string::npos; }));
  EXPECT_EQ(console.out(), "@qv event=view-start\n@qv event=view-stop\n");
}

TEST(Stream, LogLinesOutsideMachineMode) {
  // With false, events go to standard error as readable lines and nothing goes to standard output.
  test::ConsoleCapture console(false);
  StreamRig rig;
  rig.in(R"({"t":"view","on":true})");
  rig.in(R"({"t":"view","on":false})");
  ASSERT_TRUE(SessionRig::eventually(
      [&] { return console.err().find("screen view: stopped") != std::string::npos; }));
  EXPECT_NE(console.err().find("screen view: streaming to a phone"), std::string::npos);
  EXPECT_EQ(console.out(), "");
}

// A failed capture sends viewerr with reason "capture" and waits about a second before trying
// again. Failed captures take no frame number, so the first frame sent is 1.
TEST(Stream, CaptureFailureSendsViewerrThenPausesASecond) {
  StreamRig rig;
  rig.screen->fail = true;
  rig.in(R"({"t":"view","on":true,"fps":20})");
  ASSERT_TRUE(SessionRig::eventually([&] { return rig.screen->taken().size() >= 2; }));
  auto calls = rig.screen->taken();
  // At 20 frames per second the next attempt would follow after 50 ms without the pause.
  EXPECT_GE(calls[1].at - calls[0].at, std::chrono::milliseconds(950));
  EXPECT_EQ(rig.repliesOf("viewerr")[0].at("reason").as_string(), "capture");
  rig.screen->fail = false;
  ASSERT_TRUE(SessionRig::eventually([&] { return !rig.repliesOf("f").empty(); }));
  EXPECT_EQ(rig.repliesOf("f")[0].at("i").as_int64(), 1) << "failed captures use no frame number";
}

// A zero-length capture sends no chunk and no other reply.
TEST(Stream, EmptyJpegSendsNothing) {
  StreamRig rig;
  rig.screen->length = 0;
  rig.in(R"({"t":"view","on":true,"fps":20})");
  ASSERT_TRUE(SessionRig::eventually([&] { return rig.screen->taken().size() >= 3; }));
  rig.in(R"({"t":"view","on":false})");
  EXPECT_TRUE(rig.replies().empty());
}

}  // namespace
}  // namespace qv
