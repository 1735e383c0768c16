// Remote mode end to end: the real quorvel-relay (TLS with a test CA), the real agent in
// remote mode trusting that CA, and scripted phones that seal with the key of the link.
#include <gtest/gtest.h>

#include "core/identity.h"
#include "relay_harness.h"

namespace qv::test {
namespace {

// A phone on the relay: joins a room and speaks sealed messages.
class RelayPhone : public RelayClient {
 public:
  // The sealer comes from the link's key, so the phone and the agent that announced that link seal
  // with the same key.
  RelayPhone(const std::string& caFile, const RemoteLink& link)
      : RelayClient(caFile), sealer(sealerFor(link.key)) {}

  // connect returns a truthy value on failure. join must then answer with a frame whose t is
  // "joined".
  bool joinRoom(int port, const std::string& room) {
    if (connect(port)) return false;
    auto j = join(room);
    return j && j->t == "joined";
  }
  // The message is serialized, sealed and sent as a data frame; data also returns a truthy value
  // on failure. A failed seal gives false as well.
  bool sendSealed(const boost::json::object& msg) {
    auto sealed = sealer->Seal(boost::json::serialize(msg));
    return sealed && !data(*sealed);
  }
  // Waits for the next "data" frame and opens it. A timeout, a frame that fails to open, bad JSON
  // or a non-object each give nullopt.
  std::optional<boost::json::object> readSealed(std::chrono::milliseconds limit = 10s) {
    auto f = readUntil("data", limit);
    if (!f) return std::nullopt;
    auto plain = sealer->Open(f->payload);
    if (!plain) return std::nullopt;
    boost::system::error_code ec;
    auto v = boost::json::parse(*plain, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return v.get_object();
  }
  // Passes only if the first sealed reply to the hello is a welcome.
  bool welcomed() {
    if (!sendSealed({{"t", "hello"}, {"v", 1}, {"ua", "test"}})) return false;
    auto w = readSealed();
    return w && w->at("t") == "welcome";
  }
  // The pong must echo the same i. Two phones using distinct numbers can therefore show that their
  // replies were not crossed.
  bool pingPong(int64_t i) {
    if (!sendSealed({{"t", "ping"}, {"i", i}})) return false;
    auto r = readSealed();
    return r && r->at("t") == "pong" && r->at("i") == i;
  }

  std::shared_ptr<const Sealer> sealer;
};

class RemoteMode : public ::testing::Test {
 protected:
  // One CA is built for the whole suite; SetUp stops each test if building it failed.
  static void SetUpTestSuite() { ca = new TestCA(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ca->ok); }

  // The environment points the trust store at the test CA, puts config and temp files under the
  // given home, turns telemetry off and blanks both display variables.
  std::unique_ptr<ChildProcess> agent(const std::string& home, std::vector<std::string> args) {
    return std::make_unique<ChildProcess>(
        "quorvel-agent", args,
        std::vector<std::pair<std::string, std::string>>{{"SSL_CERT_FILE", ca->caFile()},
                                                         {"XDG_CONFIG_HOME", home},
                                                         {"TMPDIR", home},
                                                         {"QUORVEL_NO_TELEMETRY", "1"},
                                                         {"DISPLAY", ""},
                                                         {"WAYLAND_DISPLAY", ""}});
  }
  // The first line "@qv key=..." at or after line `from`: its index and value.
  static std::optional<std::pair<size_t, std::string>> statusLine(ChildProcess& p,
                                                                  const std::string& key,
                                                                  size_t from = 0,
                                                                  std::chrono::milliseconds limit = 15s) {
    // waitFor gives the index of the first matching line at or after `from` within the limit. The
    // value is the rest of that line after the prefix.
    const std::string prefix = "@qv " + key + "=";
    auto i = p.out.waitFor([&](const std::string& l) { return l.starts_with(prefix); }, limit, from);
    if (!i) return std::nullopt;
    return std::pair{*i, p.out.all()[*i].substr(prefix.size())};
  }
  static std::optional<size_t> lineAt(ChildProcess& p, const std::string& exact, size_t from = 0,
                                      std::chrono::milliseconds limit = 15s) {
    return p.out.waitLine(exact, limit, from);
  }

  static TestCA* ca;
};
TestCA* RemoteMode::ca = nullptr;

// One agent runs against a live relay. It pairs two phones, loses one, then loses the relay and
// rehosts when it returns on the same port.
TEST_F(RemoteMode, PhonesArePairedThroughTheRelayAndSurviveItsRestart) {
  auto relay = std::make_unique<RelayProcess>(ca);
  ASSERT_NE(relay->port, 0) << relay->proc->errText();
  const int port = relay->port;
  TempDir home;
  auto a = agent(home.path, {"-mode", "remote", "-relay", relay->host(), "-machine"});

  // A run without -remember must announce a link naming the relay's host and not marked
  // persistent.
  auto url = statusLine(*a, "url");
  ASSERT_TRUE(url) << a->errText();
  auto link = parseRemoteLink(url->second);
  ASSERT_TRUE(link) << url->second;
  EXPECT_EQ(link->host, relay->host());
  EXPECT_FALSE(link->persistent);
  // The hosted sequence, in order.
  auto mode = statusLine(*a, "mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->second, "remote");
  auto all = a->out.all();
  // mode, room and url must be three consecutive lines. Indexing from the mode line checks that
  // order, not just presence.
  ASSERT_GT(all.size(), mode->first + 1);
  EXPECT_EQ(all[mode->first + 1], "@qv room=" + link->room);
  EXPECT_EQ(all[mode->first + 2], "@qv url=" + url->second);
  // Each later search starts from the previous event's index, so an older matching line cannot
  // satisfy it.
  auto waiting = lineAt(*a, "@qv status=waiting", url->first);
  ASSERT_TRUE(waiting);

  // Two phones, two Sessions: each gets its own welcome and its own pongs.
  RelayPhone p1(ca->caFile(), *link), p2(ca->caFile(), *link);
  ASSERT_TRUE(p1.joinRoom(port, link->room));
  // Peers are numbered by join order and reported with their address. A clients line with the new
  // count follows.
  auto j1 = lineAt(*a, "@qv peer=join 1 127.0.0.1", *waiting);
  ASSERT_TRUE(j1);
  EXPECT_TRUE(lineAt(*a, "@qv clients=1", *j1));
  ASSERT_TRUE(p1.welcomed());
  // paired is searched from the join line onward, after the hello has been welcomed.
  EXPECT_TRUE(lineAt(*a, "@qv event=paired", *j1));
  ASSERT_TRUE(p2.joinRoom(port, link->room));
  auto j2 = lineAt(*a, "@qv peer=join 2 127.0.0.1", *j1);
  ASSERT_TRUE(j2);
  EXPECT_TRUE(lineAt(*a, "@qv clients=2", *j2));
  ASSERT_TRUE(p2.welcomed());
  EXPECT_TRUE(p1.pingPong(41));
  EXPECT_TRUE(p2.pingPong(42));
  // Phone 1 must receive nothing for 200 ms after phone 2's ping, so replies reach only their own
  // Session.
  EXPECT_TRUE(p1.quiet(200ms));  // nothing of phone 2's reached phone 1

  // A phone's leave ends its Session and roster entry; the other phone carries on.
  p1.closeNow();
  auto left = lineAt(*a, "@qv peer=leave 1", *j2);
  ASSERT_TRUE(left);
  EXPECT_TRUE(lineAt(*a, "@qv clients=1", *left));
  EXPECT_TRUE(p2.pingPong(43));

  // The relay dies: clients=0 (a phone was there), then disconnect, every 3 s while the
  // relay is away.
  const size_t before = a->out.size();
  relay->kill();
  auto zero = lineAt(*a, "@qv clients=0", before);
  ASSERT_TRUE(zero);
  auto d1 = lineAt(*a, "@qv event=disconnect", *zero);
  ASSERT_TRUE(d1);
  // The disconnect notice must be the very next line after clients=0.
  EXPECT_EQ(*d1, *zero + 1);
  auto t1 = std::chrono::steady_clock::now();
  auto d2 = lineAt(*a, "@qv event=disconnect", *d1 + 1, 10s);
  ASSERT_TRUE(d2);
  auto gap = std::chrono::steady_clock::now() - t1;
  // The 2500 ms floor leaves slack below the 3 s retry interval the comment above names.
  EXPECT_GE(gap, 2500ms);
  // A lost relay connection without phones writes no clients line.
  for (size_t i = *d1 + 1; i < *d2; ++i) EXPECT_FALSE(a->out.all()[i].starts_with("@qv clients="));

  // Back on the same port: the agent rehosts and the phones rejoin and are welcomed.
  relay = std::make_unique<RelayProcess>(ca, std::vector<std::string>{}, port);
  ASSERT_EQ(relay->port, port) << relay->proc->errText();
  auto mode2 = statusLine(*a, "mode", *d2, 15s);
  ASSERT_TRUE(mode2) << a->errText();
  auto url2 = statusLine(*a, "url", mode2->first);
  ASSERT_TRUE(url2);
  auto link2 = parseRemoteLink(url2->second);
  ASSERT_TRUE(link2);
  // The rehosted link keeps the key; the room is not compared, and the new phones use the new
  // link.
  EXPECT_EQ(link2->key, link->key);
  ASSERT_TRUE(lineAt(*a, "@qv status=waiting", url2->first));
  RelayPhone q1(ca->caFile(), *link2), q2(ca->caFile(), *link2);
  ASSERT_TRUE(q1.joinRoom(port, link2->room));
  ASSERT_TRUE(q2.joinRoom(port, link2->room));
  EXPECT_TRUE(q1.welcomed());
  EXPECT_TRUE(q2.welcomed());
  EXPECT_TRUE(q1.pingPong(7));
}

// With -remember the agent reports persistent=1, its URL ends in "&p=1", and its room is
// deriveRoom of the 32 key bytes. A second agent sharing the home reuses that identity, finds the
// room busy and falls back to a one-time room with the same key.
TEST_F(RemoteMode, RememberedIdentityHostsTheDerivedRoomAndABusyOneFallsBack) {
  RelayProcess relay(ca);
  ASSERT_NE(relay.port, 0);
  TempDir home;
  auto first = agent(home.path, {"-mode", "remote", "-relay", relay.host(), "-machine", "-remember"});
  auto persistent = statusLine(*first, "persistent");
  ASSERT_TRUE(persistent) << first->errText();
  EXPECT_EQ(persistent->second, "1");
  auto url = statusLine(*first, "url");
  ASSERT_TRUE(url) << first->errText();
  auto link = parseRemoteLink(url->second);
  ASSERT_TRUE(link) << url->second;
  EXPECT_TRUE(url->second.ends_with("&p=1")) << url->second;
  // The link carries the key base64url-encoded. It must decode to exactly 32 bytes to fill the
  // array deriveRoom takes.
  auto keyBytes = b64urlDecode(link->key);
  ASSERT_TRUE(keyBytes && keyBytes->size() == 32);
  std::array<unsigned char, 32> kb{};
  std::copy(keyBytes->begin(), keyBytes->end(), kb.begin());
  EXPECT_EQ(link->room, deriveRoom(kb));

  // The same identity again, for a person this time: the derived room is taken.
  auto second = agent(home.path, {"-mode", "remote", "-relay", relay.host(), "-remember",
                                  "-no-update-check"});
  // The second agent runs without -machine, so the fallback is found by its exact human-readable
  // message.
  auto busy = second->out.waitFor([](const std::string& l) {
    return l == "  saved-device address was busy — using a one-time room this session.";
  });
  ASSERT_TRUE(busy) << second->errText();
  // The URL sits between ANSI escape sequences; the group captures everything up to the next
  // escape byte.
  static const std::regex linkLine(".*\x1b\\[36m(https://[^\x1b]*)\x1b\\[0m.*");
  // Searching from the busy line makes the captured link the fallback one, not an earlier line.
  auto linkAt = second->out.waitFor(
      [](const std::string& l) { return std::regex_match(l, linkLine); }, 15s, *busy);
  ASSERT_TRUE(linkAt);
  std::smatch m;
  std::string line = second->out.all()[*linkAt];
  ASSERT_TRUE(std::regex_match(line, m, linkLine));
  auto link2 = parseRemoteLink(m[1]);
  ASSERT_TRUE(link2) << m[1];
  EXPECT_FALSE(link2->persistent) << m[1];
  EXPECT_NE(link2->room, link->room);
  EXPECT_EQ(link2->key, link->key);
  // Straight on, without the disconnect notice.
  for (const auto& l : second->out.all())
    EXPECT_EQ(l.find("relay disconnected"), std::string::npos) << l;

  // Both rooms serve phones.
  RelayPhone p(ca->caFile(), *link), q(ca->caFile(), *link2);
  ASSERT_TRUE(p.joinRoom(relay.port, link->room));
  ASSERT_TRUE(q.joinRoom(relay.port, link2->room));
  EXPECT_TRUE(p.welcomed());
  EXPECT_TRUE(q.welcomed());
}

TEST_F(RemoteMode, AnUntrustedRelayIsNeverUsed) {
  // A relay whose certificate the agent's trust store does not vouch for.
  ChildProcess tlsRelay("quorvel-relay", {"-listen", "127.0.0.1:0", "-cert", ca->selfCertFile(),
                                          "-key", ca->selfKeyFile()});
  // The relay listens on port 0 and logs the port it got to stderr; the group captures that
  // number.
  static const std::regex re(".*listening on 127\\.0\\.0\\.1:([0-9]+).*");
  auto i = tlsRelay.err.waitFor([](const std::string& l) { return std::regex_match(l, re); });
  ASSERT_TRUE(i);
  std::smatch m;
  std::string l = tlsRelay.err.all()[*i];
  std::regex_match(l, m, re);
  TempDir home;
  auto a = agent(home.path, {"-mode", "remote", "-relay", "127.0.0.1:" + std::string(m[1]),
                             "-no-update-check"});
  // The handshake failure must surface as a disconnect with a 3 s reconnect. No room code may ever
  // be printed.
  auto line = a->out.waitFor([](const std::string& s) {
    return s.starts_with("  relay disconnected (tls handshake") &&
           s.ends_with(") — reconnecting in 3s…");
  });
  ASSERT_TRUE(line) << a->errText();
  for (const auto& s : a->out.all()) EXPECT_EQ(s.find("Room code"), std::string::npos);
  // The relay's stderr must never mention hosting a room, since no host frame may arrive after a
  // failed handshake.
  EXPECT_EQ(tlsRelay.errText().find("host room="), std::string::npos);
}

}  // namespace
}  // namespace qv::test
