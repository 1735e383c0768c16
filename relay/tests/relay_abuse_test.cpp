// Misbehaving clients: garbage, oversized messages, a consumer that stops reading. None of
// them may take the relay down or disturb other rooms.
#include <gtest/gtest.h>

#include "../../agent/tests/net/relay_harness.h"

namespace qv::test {
namespace {

std::string metricsText(int port) {
  HttpsClient c;
  auto r = c.get(port, "/metrics");
  return r ? r->body() : std::string();
}

// The value of an unlabelled metric line, or -1.
long long metricValue(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name + " ")) return std::stoll(line.substr(name.size() + 1));
  return -1;
}

class RelayAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca.ok);
    relay.emplace(&ca);
    ASSERT_NE(relay->port, 0) << relay->proc->errText();
    // A healthy room beside the abuse.
    ASSERT_FALSE(host.connect(relay->port));
    auto h = host.host();
    ASSERT_TRUE(h);
    room = h->room;
    ASSERT_FALSE(phone.connect(relay->port));
    ASSERT_EQ(phone.join(room)->t, "joined");
    phoneId = host.read()->id;
  }
  // The healthy room still carries data both ways.
  void expectHealthyRoom() {
    ASSERT_FALSE(phone.data("still-here"));
    auto d = host.readUntil("data");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->payload, "still-here");
    ASSERT_FALSE(host.data("back", phoneId));
    auto b = phone.read();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->payload, "back");
  }

  TestCA ca;
  std::optional<RelayProcess> relay;
  RelayClient host{ca.caFile()}, phone{ca.caFile()};
  std::string room;
  int64_t phoneId = 0;
};

TEST_F(RelayAbuse, SurvivesTenThousandGarbageFrames) {
  RelayClient junk(ca.caFile());
  ASSERT_FALSE(junk.connect(relay->port));
  ASSERT_EQ(junk.join(room)->t, "joined");
  auto junkJoin = host.read();
  ASSERT_TRUE(junkJoin);
  const std::vector<std::pair<std::string, bool>> kinds = {
      {"not json at all", false},
      {"{\"t\":", false},
      {"[1,2,3]", false},
      {"\"just a string\"", false},
      {"{\"t\":\"nonsense\",\"payload\":\"x\"}", false},
      {"{\"t\":42}", false},
      {"{\"t\":\"data\",\"payload\":7}", false},
      {"{\"t\":\"data\",\"to\":1.5,\"payload\":\"x\"}", false},
      {"{\"t\":\"join\",\"room\":{\"a\":1}}", false},
      {"{\"t\":\"host\",\"room\":\"ZZZZZZ\"}", false},  // already joined: ignored
      {std::string("\xff\xfe\x00\x01", 4), true},
      {"{\"t\":\"data\"}", false},
  };
  for (int i = 0; i < 10000; ++i) {
    const auto& [text, binary] = kinds[i % kinds.size()];
    ASSERT_FALSE(junk.sendText(text, binary)) << i;
  }
  // Everything was read and dropped: a ping behind the junk is answered, and the host saw
  // nothing of it.
  ASSERT_FALSE(junk.sendText(R"({"t":"ping"})"));
  auto pong = junk.readUntil("pong", 30s);
  ASSERT_TRUE(pong);
  EXPECT_TRUE(host.quiet());
  expectHealthyRoom();
  EXPECT_TRUE(relay->proc->running());
}

TEST_F(RelayAbuse, OversizedMessagesCloseTheirSenderOnly) {
  // Exactly at the limit is fine; one byte more closes the sender with 1009.
  RelayClient big(ca.caFile());
  ASSERT_FALSE(big.connect(relay->port));
  ASSERT_FALSE(big.sendText(std::string(131072, ' ')));
  ASSERT_FALSE(big.sendText(R"({"t":"ping"})"));
  ASSERT_TRUE(big.readUntil("pong"));
  ASSERT_FALSE(big.sendText(std::string(131073, 'x')));
  EXPECT_FALSE(big.readText());
  EXPECT_EQ(big.closeReason().code, websocket::close_code::too_big);

  // A joined client's oversized message: closed, and its leave reaches the host.
  RelayClient p(ca.caFile());
  ASSERT_FALSE(p.connect(relay->port));
  ASSERT_EQ(p.join(room)->t, "joined");
  auto pj = host.read();
  ASSERT_TRUE(pj);
  (void)p.sendText("{\"t\":\"data\",\"payload\":\"" + std::string(200000, 'A') + "\"}");
  EXPECT_FALSE(p.readText());
  auto leave = host.readUntil("peer");
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->event, "leave");
  EXPECT_EQ(leave->id, pj->id);

  // Data that fits but would pass the host's limit once stamped with `from` is refused
  // the same way.
  RelayClient edge(ca.caFile());
  ASSERT_FALSE(edge.connect(relay->port));
  ASSERT_EQ(edge.join(room)->t, "joined");
  auto ej = host.read();
  ASSERT_TRUE(ej);
  const std::string shell = R"({"t":"data","payload":""})";
  (void)edge.sendText("{\"t\":\"data\",\"payload\":\"" +
                      std::string(131072 - shell.size(), 'B') + "\"}");
  auto edgeLeave = host.readUntil("peer");
  ASSERT_TRUE(edgeLeave);
  EXPECT_EQ(edgeLeave->id, ej->id);

  expectHealthyRoom();
  // Counted at least for the stamped case (the websocket layer's own 1009 closes are
  // counted only when its closing handshake reports the cause).
  EXPECT_GE(metricValue(metricsText(relay->port), "quorvel_relay_oversized_closes_total"), 1);
}

TEST_F(RelayAbuse, DisconnectsAConsumerThatStopsReading) {
  RelayClient sleeper(ca.caFile());
  ASSERT_FALSE(sleeper.connect(relay->port));
  ASSERT_EQ(sleeper.join(room)->t, "joined");
  auto sj = host.read();
  ASSERT_TRUE(sj);
  // 64 MiB of 32 KiB chunks to a client that never reads: more than the socket buffers
  // and the relay's queue bound together.
  const std::string chunk(32768, 'C');
  bool left = false;
  for (int i = 0; i < 2048 && !left; ++i) {
    ASSERT_FALSE(host.data(chunk, sj->id)) << i;
    if (i % 64 == 63) {
      // The leave may already be waiting for the host.
      auto f = host.read(1ms);
      left = f && f->t == "peer" && f->event == "leave" && f->id == sj->id;
    }
  }
  if (!left) {
    auto f = host.readUntil("peer", 10s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, sj->id);
  }
  EXPECT_GE(metricValue(metricsText(relay->port), "quorvel_relay_slow_consumer_closes_total"), 1);
  expectHealthyRoom();
}

}  // namespace
}  // namespace qv::test
