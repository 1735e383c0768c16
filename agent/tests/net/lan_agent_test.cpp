// The LAN server end to end: the real quorvel-agent on a loopback port, scripted phones
// speaking TLS websocket with sealed messages.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "lan_harness.h"
#include "net/lan.h"

namespace qv::test {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class LanAgent : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start() {
    port = freePort();
    agent = std::make_unique<AgentProcess>(
        home.path, std::vector<std::string>{"-mode", "lan", "-machine", "-port", std::to_string(port)});
    ASSERT_TRUE(agent->out.waitLine("@qv status=waiting")) << "agent did not start";
    auto url = agent->status("url");
    ASSERT_TRUE(url);
    link = *url;
    sealer = sealerFor(keyOfLink(link));
    ASSERT_TRUE(sealer) << link;
    ASSERT_TRUE(waitListening(port));
  }

  std::unique_ptr<Phone> phone(const std::string& origin = "") {
    auto p = std::make_unique<Phone>(sealer, certPath());
    auto ec = p->connect(port, origin);
    EXPECT_FALSE(ec) << ec.message();
    return p;
  }
  std::string certPath() const { return home.path + "/quorvel/lan-cert.pem"; }
  bool outLine(const std::string& line, std::chrono::milliseconds limit = 10s) {
    return agent->out.waitLine(line, limit).has_value();
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : agent->out.all()) n += l.starts_with(prefix);
    return n;
  }

  TempDir home;
  int port = 0;
  std::unique_ptr<AgentProcess> agent;
  std::string link;
  std::shared_ptr<const Sealer> sealer;
};

TEST_F(LanAgent, StatusLinesThenPairingAndLeave) {
  // The start-up lines, in order.
  std::vector<std::string> keys;
  for (const auto& l : agent->out.all()) {
    if (!l.starts_with("@qv ")) continue;
    std::string key = l.substr(4, l.find('=') - 4);
    if (key == "host" || key == "persistent" || key == "mode" || key == "url" || key == "qr" ||
        key == "status") {
      keys.push_back(key);
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "persistent", "mode", "url", "qr", "status"}));
  EXPECT_TRUE(outLine("@qv mode=lan"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(link, m, std::regex(R"(https://([0-9.]+):(\d+)/#k=([A-Za-z0-9_-]{43}))")))
      << link;
  EXPECT_EQ(m[2], std::to_string(port));
  EXPECT_EQ(m[1], lanIP());

  // The certificate covers 127.0.0.1: the phone checks it against the stored file.
  auto p = phone();
  ASSERT_TRUE(outLine("@qv peer=join 1 127.0.0.1"));
  ASSERT_TRUE(p->sendSealed({{"t", "hello"}, {"v", 1}}));
  auto welcome = p->readSealed();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->at("t"), "welcome");
  EXPECT_TRUE(welcome->contains("cap"));
  ASSERT_TRUE(outLine("@qv event=paired"));

  auto lines = agent->out.all();
  auto at = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) - lines.begin(); };
  EXPECT_LT(at("@qv peer=join 1 127.0.0.1"), at("@qv clients=1"));
  EXPECT_LT(at("@qv clients=1"), at("@qv event=paired"));

  p->closeNow();
  ASSERT_TRUE(outLine("@qv peer=leave 1"));
  ASSERT_TRUE(outLine("@qv clients=0"));
  lines = agent->out.all();
  EXPECT_EQ(at("@qv peer=leave 1") + 1, at("@qv clients=0"));
}

TEST_F(LanAgent, TwoPhonesHaveTheirOwnSessions) {
  auto a = phone();
  ASSERT_TRUE(outLine("@qv peer=join 1 127.0.0.1"));
  auto b = phone();
  ASSERT_TRUE(outLine("@qv peer=join 2 127.0.0.1"));
  ASSERT_TRUE(outLine("@qv clients=2"));

  ASSERT_TRUE(a->pingPong(41));
  ASSERT_TRUE(b->pingPong(42));
  // Only the phone that said hello gets a welcome.
  ASSERT_TRUE(b->sendSealed({{"t", "hello"}}));
  auto w = b->readSealed();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->at("t"), "welcome");
  ASSERT_TRUE(a->pingPong(43));

  a->closeNow();
  ASSERT_TRUE(outLine("@qv peer=leave 1"));
  ASSERT_TRUE(outLine("@qv clients=1"));
  EXPECT_TRUE(b->pingPong(44));

  // A phone that comes back is a new connection.
  auto again = phone();
  ASSERT_TRUE(outLine("@qv peer=join 3 127.0.0.1"));
  EXPECT_TRUE(again->pingPong(45));
}

TEST_F(LanAgent, BadInputHurtsOnlyItsOwnConnection) {
  auto good = phone();
  ASSERT_TRUE(outLine("@qv peer=join 1 127.0.0.1"));

  // A plain GET of /ws is an HTTP error and nobody joins.
  HttpsClient http;
  auto plain = http.get(port, "/ws");
  ASSERT_TRUE(plain);
  EXPECT_GE(plain->result_int(), 400);
  EXPECT_LT(plain->result_int(), 500);

  // A page of another origin is refused.
  Phone foreign(sealer);
  EXPECT_TRUE(foreign.connect(port, "https://evil.example"));
  EXPECT_EQ(foreign.response.result(), http::status::forbidden);
  // Our own origin is fine.
  auto same = phone("https://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(outLine("@qv peer=join 2 127.0.0.1"));

  // Garbage frames and payloads get no answer: the pong comes next.
  for (const std::string& junk :
       {std::string("not json"), std::string("{\"t\":\"ping\"}"), std::string("{\"t\":\"data\"}"),
        std::string("{\"t\":\"data\",\"payload\":\"abc.def\"}"), std::string("{\"t\":7}"),
        std::string("[1,2,3]")}) {
    ASSERT_FALSE(good->sendText(junk)) << junk;
  }
  ASSERT_FALSE(good->sendText(std::string("\x00\xff\x10garbage", 10), true));
  auto otherKey = NewKey();
  auto otherSealer = *NewSealer(otherKey.bytes);
  Frame wrongKey;
  wrongKey.t = "data";
  wrongKey.payload = *otherSealer->Seal(R"({"t":"ping","i":99})");
  ASSERT_FALSE(good->sendText(encodeFrame(wrongKey)));
  // A data frame may come as a binary message too.
  Frame bin;
  bin.t = "data";
  bin.payload = *sealer->Seal(R"({"t":"ping","i":8})");
  ASSERT_FALSE(good->sendText(encodeFrame(bin), true));
  auto pong8 = good->readSealed();
  ASSERT_TRUE(pong8);
  EXPECT_EQ(pong8->at("i"), 8);
  EXPECT_TRUE(good->pingPong(5));

  // A message over 32768 bytes closes that connection with 1009.
  ASSERT_FALSE(same->sendText(std::string(32769, 'x')));
  EXPECT_FALSE(same->readText());
  EXPECT_EQ(same->lastError, websocket::error::closed) << same->lastError.message();
  EXPECT_EQ(same->ws->reason().code, websocket::close_code::too_big);
  ASSERT_TRUE(outLine("@qv peer=leave 2"));
  // Exactly at the limit is fine.
  Phone edge(sealer);
  ASSERT_FALSE(edge.connect(port));
  ASSERT_TRUE(outLine("@qv peer=join 3 127.0.0.1"));
  ASSERT_FALSE(edge.sendText(std::string(32768, 'x')));
  EXPECT_TRUE(edge.pingPong(6));

  // A failed TLS handshake is one log line with the time of day.
  std::string from;
  {
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    from = "from 127.0.0.1:" + std::to_string(s.local_endpoint().port()) + ": ";
    net::write(s, net::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    char c;
    boost::system::error_code ec;
    s.read_some(net::buffer(&c, 1), ec);  // the server hangs up
  }
  auto mine = [&](const std::string& l) { return l.find(from) != std::string::npos; };
  auto hs = agent->err.waitFor(mine);
  ASSERT_TRUE(hs);
  EXPECT_TRUE(std::regex_match(agent->err.all()[*hs],
                               std::regex(R"(\d\d:\d\d:\d\d TLS handshake error from 127\.0\.0\.1:\d+: .+)")))
      << agent->err.all()[*hs];
  std::this_thread::sleep_for(300ms);
  auto errLines = agent->err.all();
  EXPECT_EQ(std::count_if(errLines.begin(), errLines.end(), mine), 1);

  // Through all of it the first phone kept working and nobody else joined.
  EXPECT_TRUE(good->pingPong(7));
  EXPECT_EQ(count("@qv peer=join"), 3u);
  EXPECT_FALSE(agent->waitExit(0ms));
}

TEST_F(LanAgent, WebRoutesAndCertificateReuse) {
  HttpsClient http;
  auto redirect = http.get(port, "/app/index.html");
  ASSERT_TRUE(redirect) << http.lastError.message();
  EXPECT_EQ(redirect->result(), http::status::moved_permanently);
  EXPECT_EQ(redirect->at(http::field::location), "/app/");

  auto missing = http.get(port, "/d/ABCDEF");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result(), http::status::not_found);
  EXPECT_EQ(missing->body(), "404 page not found");

  auto sw = http.get(port, "/sw.js");
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->result(), http::status::ok);
  EXPECT_EQ(sw->at("Service-Worker-Allowed"), "/");
  EXPECT_EQ(sw->at(http::field::content_type), "text/javascript; charset=utf-8");

  auto page = http.get(port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->result(), http::status::ok);
  EXPECT_EQ(page->at(http::field::content_type), "text/html; charset=utf-8");
  EXPECT_NE(page->body().find("<html"), std::string::npos);

  // A second start reuses the stored pair.
  const std::string cert = readFile(certPath());
  const std::string key = readFile(home.path + "/quorvel/lan-key.pem");
  ASSERT_FALSE(cert.empty());
  agent.reset();
  start();
  EXPECT_EQ(readFile(certPath()), cert);
  EXPECT_EQ(readFile(home.path + "/quorvel/lan-key.pem"), key);
  EXPECT_TRUE(phone()->pingPong(1));
}

TEST(LanAgentStart, PortTakenShowsTheLinkThenFails) {
  TempDir home;
  net::io_context ioc;
  tcp::acceptor taken(ioc);
  taken.open(tcp::v6());
  taken.set_option(net::ip::v6_only(false));
  taken.bind(tcp::endpoint(net::ip::address_v6::any(), 0));
  taken.listen();
  const int port = taken.local_endpoint().port();

  AgentProcess agent(home.path, {"-mode", "lan", "-machine", "-port", std::to_string(port)});
  auto status = agent.waitExit(15s);
  ASSERT_TRUE(status) << "agent kept running";
  EXPECT_EQ(*status, 1);
  agent.out.join();
  agent.err.join();
  auto out = agent.out.all();
  EXPECT_NE(std::find(out.begin(), out.end(), "@qv status=waiting"), out.end());
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("@qv url=https://"); }));
  auto err = agent.err.all();
  ASSERT_FALSE(err.empty());
  EXPECT_TRUE(err.back().starts_with("lan mode error: ")) << err.back();
  EXPECT_NE(err.back().find(std::to_string(port)), std::string::npos) << err.back();
}

}  // namespace
}  // namespace qv::test
