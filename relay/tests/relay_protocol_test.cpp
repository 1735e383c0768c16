// quorvel-relay as a real process on loopback, driven by scripted hosts and clients over
// WSS with a test CA.
#include <gtest/gtest.h>

#include "../../agent/tests/net/relay_harness.h"

namespace qv::test {
namespace {

class RelayProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca = new TestCA(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ca->ok) << "could not make the test CA";
    relay.emplace(ca, std::vector<std::string>{"-max-clients", "2"});
    ASSERT_NE(relay->port, 0) << relay->proc->errText();
  }
  std::unique_ptr<RelayClient> connected() {
    auto c = std::make_unique<RelayClient>(ca->caFile());
    EXPECT_FALSE(c->connect(relay->port));
    return c;
  }

  static TestCA* ca;
  std::optional<RelayProcess> relay;
};
TestCA* RelayProtocol::ca = nullptr;

bool inRoomAlphabet(const std::string& room) {
  return room.size() == 6 &&
         room.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789") == std::string::npos;
}

TEST_F(RelayProtocol, HostsRequestedAndOneTimeRoomsAndRefusesTakenOnes) {
  auto a = connected();
  auto hosted = a->host("QV7ROOM");
  ASSERT_TRUE(hosted);
  EXPECT_EQ(hosted->t, "hosted");
  EXPECT_EQ(hosted->room, "QV7ROOM");

  auto b = connected();
  auto taken = b->host("QV7ROOM");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->t, "error");
  EXPECT_EQ(taken->error, "room_taken");

  // One-time rooms: six characters of the room alphabet, distinct.
  auto c = connected(), d = connected();
  auto r1 = c->host(), r2 = d->host();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->t, "hosted");
  EXPECT_TRUE(inRoomAlphabet(r1->room)) << r1->room;
  EXPECT_TRUE(inRoomAlphabet(r2->room)) << r2->room;
  EXPECT_NE(r1->room, r2->room);

  // Malformed requests.
  for (std::string bad : {"ABC", "ABCDEFGHJ", "AB-DEF", "AB DEF"}) {
    auto e = connected();
    auto r = e->host(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->t, "error") << bad;
    EXPECT_EQ(r->error, "bad_room") << bad;
  }

  // The room is free again once its host is gone.
  a->closeNow();
  std::optional<Frame> again;
  for (int i = 0; i < 50; ++i) {
    auto e = connected();
    again = e->host("QV7ROOM");
    if (again && again->t == "hosted") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->t, "hosted");
}

TEST_F(RelayProtocol, RoutesDataBetweenHostAndEachClient) {
  auto host = connected();
  auto hosted = host->host();
  ASSERT_TRUE(hosted);

  auto p1 = connected(), p2 = connected();
  auto j1 = p1->join(hosted->room);
  ASSERT_TRUE(j1);
  EXPECT_EQ(j1->t, "joined");
  auto pj1 = host->read();
  ASSERT_TRUE(pj1);
  EXPECT_EQ(pj1->t, "peer");
  EXPECT_EQ(pj1->event, "join");
  EXPECT_EQ(pj1->ip, "127.0.0.1");
  EXPECT_GT(pj1->id, 0);

  // Room codes are matched without regard to case, as the pages upper-case them.
  std::string lower = hosted->room;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
  auto j2 = p2->join(lower);
  ASSERT_TRUE(j2);
  EXPECT_EQ(j2->t, "joined");
  auto pj2 = host->read();
  ASSERT_TRUE(pj2);
  EXPECT_GT(pj2->id, 0);
  EXPECT_NE(pj2->id, pj1->id);

  // Client data reaches the host stamped with its id.
  ASSERT_FALSE(p1->data("from-one"));
  ASSERT_FALSE(p2->data("from-two"));
  auto d1 = host->read(), d2 = host->read();
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->t, "data");
  EXPECT_EQ(d1->payload, "from-one");
  EXPECT_EQ(d1->from, pj1->id);
  EXPECT_EQ(d2->payload, "from-two");
  EXPECT_EQ(d2->from, pj2->id);

  // Host data goes to the addressed client alone, without `to`.
  ASSERT_FALSE(host->data("for-two", pj2->id));
  auto r2 = p2->readText();
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, R"({"t":"data","payload":"for-two"})");
  EXPECT_TRUE(p1->quiet());
  // Data to an id that is not in the room goes nowhere.
  ASSERT_FALSE(host->data("lost", 999));
  EXPECT_TRUE(p1->quiet(100ms));
  EXPECT_TRUE(p2->quiet(100ms));

  // ping → pong, for clients and host.
  ASSERT_FALSE(p1->sendText(R"({"t":"ping"})"));
  auto pong = p1->readText();
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, R"({"t":"pong"})");

  // A client's leave reaches the host.
  p1->closeNow();
  auto leave = host->read();
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->t, "peer");
  EXPECT_EQ(leave->event, "leave");
  EXPECT_EQ(leave->id, pj1->id);

  // A new client never reuses an id.
  auto p3 = connected();
  ASSERT_TRUE(p3->join(hosted->room));
  auto pj3 = host->read();
  ASSERT_TRUE(pj3);
  EXPECT_NE(pj3->id, pj1->id);
  EXPECT_NE(pj3->id, pj2->id);
}

TEST_F(RelayProtocol, ClientsSeeNoSuchRoomRoomFullAndHostLeft) {
  auto stranger = connected();
  auto none = stranger->join("NOROOM");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->t, "error");
  EXPECT_EQ(none->error, "no_such_room");
  // Data before any join goes nowhere and does not end the connection.
  ASSERT_FALSE(stranger->data("x"));
  EXPECT_TRUE(stranger->quiet());

  auto host = connected();
  auto hosted = host->host();
  ASSERT_TRUE(hosted);
  // -max-clients 2
  auto p1 = connected(), p2 = connected(), p3 = connected();
  ASSERT_EQ(p1->join(hosted->room)->t, "joined");
  ASSERT_EQ(p2->join(hosted->room)->t, "joined");
  auto full = p3->join(hosted->room);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->t, "error");
  EXPECT_EQ(full->error, "room_full");

  // The host goes: every client is told and closed.
  host->closeNow();
  for (auto* p : {p1.get(), p2.get()}) {
    auto closed = p->readText();
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, R"({"t":"closed","reason":"host_left"})");
    EXPECT_FALSE(p->readText());
    EXPECT_EQ(p->lastError, websocket::error::closed);
  }
  auto after = p3->join(hosted->room);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->error, "no_such_room");
}

TEST_F(RelayProtocol, TrustsXForwardedForOnlyWhenTold) {
  for (bool trust : {false, true}) {
    std::vector<std::string> extra;
    if (trust) extra.push_back("-trust-proxy");
    RelayProcess r(ca, extra);
    ASSERT_NE(r.port, 0);
    RelayClient host(ca->caFile()), phone(ca->caFile());
    ASSERT_FALSE(host.connect(r.port));
    auto hosted = host.host();
    ASSERT_TRUE(hosted);
    ASSERT_FALSE(phone.connect(r.port, {{"X-Forwarded-For", "198.51.100.7, 203.0.113.9"}}));
    ASSERT_TRUE(phone.join(hosted->room));
    auto pj = host.read();
    ASSERT_TRUE(pj);
    EXPECT_EQ(pj->ip, trust ? "203.0.113.9" : "127.0.0.1");
  }
}

TEST_F(RelayProtocol, LogsRoomsAndIdsButNeverPayloads) {
  auto host = connected();
  auto hosted = host->host();
  ASSERT_TRUE(hosted);
  auto p = connected();
  ASSERT_TRUE(p->join(hosted->room));
  ASSERT_FALSE(p->data("SECRET-PAYLOAD"));
  ASSERT_TRUE(host->readUntil("data"));
  p->closeNow();
  ASSERT_TRUE(host->readUntil("peer"));
  auto& err = relay->proc->err;
  EXPECT_TRUE(err.waitFor([&](const std::string& l) {
    return l.ends_with("leave room=" + hosted->room + " id=1");
  }));
  std::string all = relay->proc->errText();
  EXPECT_NE(all.find("host room=" + hosted->room), std::string::npos) << all;
  EXPECT_NE(all.find("join room=" + hosted->room + " id=1"), std::string::npos) << all;
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
}

}  // namespace
}  // namespace qv::test
