// relayOnce in this process against a scripted fake relay: what each way out returns, the
// frames it writes, and the certificate checks of the dial.
#include <gtest/gtest.h>

#include <sstream>

#include "core/console.h"
#include "core/identity.h"
#include "net/relay_client.h"
#include "net/tls_client.h"
#include "relay_harness.h"

namespace qv::test {
namespace {

// A relay that answers the host frame of each connection with the next scripted text
// (the last one repeats; lines of it are separate messages), then keeps reading until the
// agent closes or drop() is called.
class FakeRelay {
 public:
  // Certificate and key are loaded before listening on a loopback port the OS chooses. port is
  // read back afterwards so tests can dial it, and serving runs on its own thread.
  FakeRelay(const std::string& cert, const std::string& key, std::vector<std::string> script)
      : tls(ssl::context::tls_server), acceptor(ioc), script(std::move(script)) {
    tls.use_certificate_chain_file(cert);
    tls.use_private_key_file(key, ssl::context::pem);
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0));
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    thread = std::thread([this] { serve(); });
  }
  // stopping is set before the wake-ups so the serve loop exits instead of accepting again. drop
  // breaks a live connection whose blocking read would otherwise keep join waiting.
  ~FakeRelay() {
    stopping = true;
    drop();
    // Wakes the blocking accept (closing the descriptor from here would not).
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    thread.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // Ends the current connection as a crashed relay would.
  void drop() {
    // activeFd is -1 between connections, so drop then does nothing. shutdown fails the pending
    // read without closing the descriptor the serve thread still owns.
    int fd = activeFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // A copy is taken under the lock because the serve thread appends concurrently.
  std::vector<std::string> received() {
    std::lock_guard lk(mu);
    return got;
  }

 private:
  // Connection n gets script entry n, and the last entry answers every later connection. A failed
  // TLS or WebSocket handshake skips to the next accept. A failed accept, as after the
  // destructor's shutdown, ends the thread.
  void serve() {
    for (size_t n = 0; !stopping; ++n) {
      tcp::socket sock(ioc);
      beast::error_code ec;
      acceptor.accept(sock, ec);
      if (ec) return;
      // Published before the handshakes so drop can also break a connection stuck in one.
      activeFd = sock.native_handle();
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(sock), tls);
      ws.next_layer().handshake(ssl::stream_base::server, ec);
      if (ec) continue;
      ws.accept(ec);
      if (ec) continue;
      // Needs at least one entry. With two entries, connection 0 gets the first, and connections
      // 1, 5 and so on get the second.
      const std::string& reply = script[std::min(n, script.size() - 1)];
      // Every frame read is recorded. The reply goes out only after the first frame, the host
      // request, and each line of it is its own text message.
      for (bool first = true;; first = false) {
        beast::flat_buffer b;
        ws.read(b, ec);
        if (ec) break;
        {
          std::lock_guard lk(mu);
          got.push_back(beast::buffers_to_string(b.data()));
        }
        if (first) {
          std::istringstream lines(reply);
          for (std::string line; std::getline(lines, line);) {
            ws.text(true);
            ws.write(net::buffer(line), ec);
          }
        }
      }
      // Cleared so drop between connections shuts down nothing.
      activeFd = -1;
    }
  }

  net::io_context ioc;
  ssl::context tls;
  tcp::acceptor acceptor;
  std::vector<std::string> script;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> activeFd{-1};
  std::mutex mu;
  std::vector<std::string> got;

 public:
  int port = 0;
};

class RelayOnce : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca = new TestCA(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  // The trust store points at the test CA and TMPDIR at a fresh folder, saving any old value to
  // restore. Machine output is on, and console text is captured into out under mu. Every device is
  // a no-op stub.
  void SetUp() override {
    ASSERT_TRUE(ca->ok);
    if (const char* t = std::getenv("TMPDIR")) oldTmp = t;
    setenv("SSL_CERT_FILE", ca->caFile().c_str(), 1);
    setenv("TMPDIR", home.path.c_str(), 1);
    setMachineMode(true);
    setConsoleSinks({[this](std::string_view t) {
                       std::lock_guard lk(mu);
                       out += t;
                     },
                     [](std::string_view) {}});
    // A new key per test: its bytes build the sealer and its text form is what relayOnce receives.
    key = NewKey();
    sealer = *NewSealer(key.bytes);
    dev.inj = newNoInjector();
    dev.scr = newNoScreener();
    dev.br = noBright();
    dev.clip = noClipper();
  }
  // Undoes SetUp. TMPDIR is restored only if it was set before; otherwise it is removed.
  void TearDown() override {
    setConsoleSinks({});
    setMachineMode(false);
    unsetenv("SSL_CERT_FILE");
    if (oldTmp) setenv("TMPDIR", oldTmp->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // An empty room lets the relay choose; persistent is passed through unchanged.
  RelayError once(const std::string& host, const std::string& room = "", bool persistent = false) {
    return relayOnce(sealer, dev, key.text, host, room, persistent);
  }
  // A copy is taken under the lock because relayOnce writes from another thread.
  std::string output() {
    std::lock_guard lk(mu);
    return out;
  }

  static TestCA* ca;
  std::optional<std::string> oldTmp;
  TempDir home;
  Key key;
  std::shared_ptr<const Sealer> sealer;
  Devices dev;
  std::mutex mu;
  std::string out;
};
TestCA* RelayOnce::ca = nullptr;

TEST_F(RelayOnce, EachRelayRefusalEndsTheConnectionWithItsError) {
  struct Case {
    std::string reply;
    bool roomTaken;
    std::string text;
  };
  // Only an "error" frame whose error is room_taken sets roomTaken, with text "room_taken". Other
  // errors become "relay error: …" and closed frames "relay closed: …". A closed frame without an
  // error field leaves nothing after the colon.
  const Case cases[] = {
      {R"({"t":"error","error":"room_taken"})", true, "room_taken"},
      {R"({"t":"error","error":"overloaded"})", false, "relay error: overloaded"},
      {R"({"t":"closed","error":"maintenance"})", false, "relay closed: maintenance"},
      {R"({"t":"closed","reason":"host_left"})", false, "relay closed: "},
  };
  for (const auto& k : cases) {
    FakeRelay relay(ca->certFile(), ca->keyFile(), {k.reply});
    RelayError e = once(relay.host(), "ABC234", true);
    EXPECT_EQ(e.roomTaken(), k.roomTaken) << k.reply;
    EXPECT_EQ(e.text, k.text) << k.reply;
    auto got = relay.received();
    ASSERT_FALSE(got.empty());
    // The first frame received must be the host request naming the room.
    EXPECT_EQ(got[0], R"({"t":"host","room":"ABC234"})");
  }
  // An "error" whose text merely reads room_taken in another key is no refusal of the room.
  FakeRelay relay(ca->certFile(), ca->keyFile(), {R"({"t":"closed","error":"room_taken"})"});
  EXPECT_FALSE(once(relay.host()).roomTaken());
  // With no room requested, the host frame carries no room field.
  EXPECT_EQ(relay.received().at(0), R"({"t":"host"})");
}

TEST_F(RelayOnce, HostedWritesTheStatusLinesEachTimeAndMarksOnlyTheRequestedRoom) {
  const std::string derived = deriveRoom(key.bytes);
  struct Case {
    std::string requested;
    bool persistent;
    std::string hosted;
    bool marked;
  };
  // A link is marked persistent only when persistent was asked and the hosted room equals the
  // requested one. A room the relay picked, or no request at all, gives a plain link.
  const Case cases[] = {
      {derived, true, derived, true},
      {derived, true, "OTHER2", false},  // the relay chose another room
      {"", false, "ONCE23", false},
  };
  for (const auto& k : cases) {
    {
      std::lock_guard lk(mu);
      out.clear();
    }
    // Two "hosted" frames on one connection: each is announced.
    const std::string hosted = R"({"t":"hosted","room":")" + k.hosted + R"("})";
    FakeRelay relay(ca->certFile(), ca->keyFile(), {hosted + "\n" + hosted});
    RelayError e;
    // relayOnce returns only when the connection ends, so it runs on a thread while this one
    // watches the output.
    std::thread t([&] { e = once(relay.host(), k.requested, k.persistent); });
    // relayOnce only returns when the relay goes; wait for the lines, then end it.
    auto count = [](const std::string& o, const std::string& what) {
      size_t n = 0;
      for (size_t at = o.find(what); at != std::string::npos; at = o.find(what, at + 1)) ++n;
      return n;
    };
    // Polls up to 400 × 25 ms, about 10 s, for the second waiting line before dropping the relay.
    for (int i = 0; i < 400 && count(output(), "@qv status=waiting") < 2; ++i)
      std::this_thread::sleep_for(25ms);
    relay.drop();
    t.join();
    EXPECT_FALSE(e.roomTaken());
    std::string o = output();
    EXPECT_EQ(count(o, "@qv status=waiting\n"), 2u) << o;
    EXPECT_NE(o.find("@qv mode=remote\n@qv room=" + k.hosted + "\n@qv url=https://127.0.0.1:"),
              std::string::npos)
        << o;
    auto urlAt = o.find("@qv url=");
    ASSERT_NE(urlAt, std::string::npos);
    // Skips the 8 characters of "@qv url=" and keeps the rest of the line up to the newline.
    std::string url = o.substr(urlAt + 8, o.find('\n', urlAt) - urlAt - 8);
    auto parsed = parseRemoteLink(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->room, k.hosted);
    EXPECT_EQ(parsed->key, key.text);
    EXPECT_EQ(parsed->persistent, k.marked) << url;
    // A loss without phones writes no clients line.
    EXPECT_EQ(o.find("@qv clients="), std::string::npos) << o;
  }
}

TEST_F(RelayOnce, DialChecksTheRelaysCertificateAndName) {
  struct Case {
    std::string cert, key;
    bool ok;
    const char* what;
  };
  const Case cases[] = {
      {ca->certFile(), ca->keyFile(), true, "signed by the trusted CA for 127.0.0.1"},
      {ca->selfCertFile(), ca->selfKeyFile(), false, "untrusted issuer"},
      {ca->otherCertFile(), ca->otherKeyFile(), false, "trusted issuer, other name"},
  };
  for (const auto& k : cases) {
    FakeRelay relay(k.cert, k.key, {R"({"t":"error","error":"x"})"});
    RelayError e = once(relay.host());
    if (k.ok) {
      EXPECT_EQ(e.text, "relay error: x") << k.what;
    } else {
      EXPECT_NE(e.text.find("tls handshake"), std::string::npos) << k.what << ": " << e.text;
      EXPECT_TRUE(relay.received().empty()) << k.what;
    }
  }
  // By name: "localhost" is in the certificate, "other.example" is not (it resolves
  // nowhere, so that case fails earlier, which is fine).
  FakeRelay relay(ca->certFile(), ca->keyFile(), {R"({"t":"error","error":"y"})"});
  // Dialing by name checks the certificate against "localhost", which this certificate contains.
  EXPECT_EQ(once("localhost:" + std::to_string(relay.port)).text, "relay error: y");
  // Nobody listening: the dial error comes back.
  int dead = freePort();
  // freePort gives a port with no listener, so the returned text carries the connect error.
  EXPECT_NE(once("127.0.0.1:" + std::to_string(dead)).text.find("connect"), std::string::npos);
}

TEST(TlsClient, SplitsHostAndPort) {
  // The port defaults to 443 when absent, and brackets around an IPv6 literal are stripped. A bare
  // "::1" is taken as a whole host, not split at its last colon.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"relay.example.org", "relay.example.org", "443"},
      {"relay.example.org:8443", "relay.example.org", "8443"},
      {"127.0.0.1:9", "127.0.0.1", "9"},
      {"[::1]:8443", "::1", "8443"},
      {"[::1]", "::1", "443"},
      {"::1", "::1", "443"},
  };
  for (const auto& [in, host, port] : cases) {
    auto [h, p] = splitHostPort(in, "443");
    EXPECT_EQ(h, host) << in;
    EXPECT_EQ(p, port) << in;
  }
}

}  // namespace
}  // namespace qv::test
