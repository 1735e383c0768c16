// The relay's HTTP side and its command line, against the real process.
#include <gtest/gtest.h>

#include "../../agent/tests/net/relay_harness.h"
#include "options.h"
#include "routes.h"

namespace qv::test {
namespace {

// One plain-HTTP request on a fresh connection.
std::optional<http::response<http::string_body>> plainRequest(int port,
                                                              http::request<http::string_body> req) {
  // Each call uses its own io_context and connection. Any connect, write or read error yields
  // nullopt instead of a test failure, so callers assert on the optional.
  net::io_context ioc;
  beast::tcp_stream s(ioc);
  s.expires_after(5s);
  beast::error_code ec;
  s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
  if (ec) return std::nullopt;
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // This sets Content-Length from the body, which lets builders such as post fill only the body.
  req.prepare_payload();
  http::write(s, req, ec);
  if (ec) return std::nullopt;
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res, ec);
  if (ec) return std::nullopt;
  return res;
}

// Builds an HTTP/1.1 JSON POST but leaves Host and Content-Length unset, relying on whatever sends
// it to add them, as plainRequest does.
http::request<http::string_body> post(const std::string& target, std::string body) {
  http::request<http::string_body> r{http::verb::post, target, 11};
  r.set(http::field::content_type, "application/json");
  r.body() = std::move(body);
  return r;
}

// All tests in the suite share one TestCA, made once before the first test and deleted after the
// last; tests check ca->ok before using it.
class RelayHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca = new TestCA(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  static TestCA* ca;
};
TestCA* RelayHttp::ca = nullptr;

TEST_F(RelayHttp, ServesTheWebClientWithTheAgentsHeaders) {
  ASSERT_TRUE(ca->ok);
  RelayProcess relay(ca);
  ASSERT_NE(relay.port, 0) << relay.proc->errText();
  HttpsClient c;
  struct Case {
    std::string target;
    unsigned status;
    std::string type;
    std::string bodyHas;
  };
  // An empty type skips the Content-Type check. An empty bodyHas always matches, because find("")
  // returns 0. "<" is only a loose sign that an HTML page came back. "/r/ABC234/more" and "/d/"
  // are 404 because a room page needs exactly one non-empty segment.
  const Case cases[] = {
      {"/r", 200, "text/html; charset=utf-8", "<"},
      {"/r/", 200, "text/html; charset=utf-8", "<"},
      {"/r/?src=pwa", 200, "text/html; charset=utf-8", "<"},
      {"/r/ABC234", 200, "text/html; charset=utf-8", "<"},
      {"/d/ABC234", 200, "text/html; charset=utf-8", "<"},
      {"/app/js/conn.js", 200, "text/javascript; charset=utf-8", ""},
      {"/app/js/nothing-here.js", 404, "", "404 page not found"},
      {"/r/ABC234/more", 404, "", "404 page not found"},
      {"/d/", 404, "", "404 page not found"},
      {"/nowhere", 404, "", "404 page not found"},
      {"/healthz", 200, "", "ok"},
  };
  for (const auto& k : cases) {
    auto r = c.get(relay.port, k.target);
    ASSERT_TRUE(r) << k.target;
    EXPECT_EQ(r->result_int(), k.status) << k.target;
    if (!k.type.empty()) EXPECT_EQ((*r)[http::field::content_type], k.type) << k.target;
    EXPECT_NE(r->body().find(k.bodyHas), std::string::npos) << k.target;
  }
  // The page of /r/<ROOM> is the phone page and /d/<ROOM> the desk page, as the agent
  // serves them at "/" and "/d".
  auto phone = c.get(relay.port, "/r/ABC234");
  // /app/ and /desk/ are the mounted index pages; comparing bodies shows the room routes serve
  // those same files.
  auto appIndex = c.get(relay.port, "/app/");
  auto desk = c.get(relay.port, "/d/ABC234");
  auto deskIndex = c.get(relay.port, "/desk/");
  ASSERT_TRUE(phone && appIndex && desk && deskIndex);
  EXPECT_EQ(phone->body(), appIndex->body());
  EXPECT_EQ(desk->body(), deskIndex->body());
  // Without this check, the two equalities above would also pass if both routes returned one
  // identical page.
  EXPECT_NE(phone->body(), desk->body());
  // The worker may control the whole origin.
  if (auto sw = c.get(relay.port, "/sw.js"); sw && sw->result_int() == 200) {
    EXPECT_EQ((*sw)["Service-Worker-Allowed"], "/");
    EXPECT_EQ((*sw)[http::field::content_type], "text/javascript; charset=utf-8");
  }
  if (auto m = c.get(relay.port, "/app.webmanifest"); m && m->result_int() == 200)
    EXPECT_EQ((*m)[http::field::content_type], "application/manifest+json; charset=utf-8");
}

TEST_F(RelayHttp, ManifestPingAndMetrics) {
  ASSERT_TRUE(ca->ok);
  // Without a manifest the version route is 404.
  {
    RelayProcess relay(ca);
    HttpsClient c;
    auto r = c.get(relay.port, "/api/agent/version");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 404u);
  }
  TempDir dir;
  const std::string manifest =
      R"({"version":"1.7.2","assets":{"windows-amd64":{"file":"quorvel-agent.exe","sha256":"ab","url":"https://example.org/a.exe"}}})";
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the relay reads it.
  std::ofstream(dir.path + "/manifest.json") << manifest;
  RelayProcess relay(ca, {"-manifest", dir.path + "/manifest.json"});
  ASSERT_NE(relay.port, 0) << relay.proc->errText();
  HttpsClient c;
  auto v = c.get(relay.port, "/api/agent/version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->result_int(), 200u);
  // The version route returns the manifest byte for byte, not a re-serialised copy.
  EXPECT_EQ(v->body(), manifest);
  EXPECT_EQ((*v)[http::field::content_type], "application/json");

  const std::string good =
      R"({"arch":"amd64","event":"start","mode":"remote","os":"windows","version":"1.7.1"})";
  // Two identical remote pings, which the metrics check below expects as a count of 2.
  for (int i = 0; i < 2; ++i) {
    auto r = c.request(relay.port, post("/api/agent/ping", good));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result_int(), 204u);
  }
  auto lan = c.request(relay.port, post("/api/agent/ping",
                                        R"({"arch":"amd64","event":"start","mode":"lan","os":"windows","version":"1.7.1"})"));
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->result_int(), 204u);

  std::string padded = good;
  // Inserting 1024 spaces right after the opening brace keeps the JSON valid but pushes it over 1
  // KiB. The 400 therefore comes from the size limit, not from parsing.
  padded.insert(1, std::string(1024, ' '));  // valid JSON, but over 1 KiB
  // Each pair is a label for failure messages and a body the relay must reject with 400.
  const std::pair<std::string, std::string> bad[] = {
      {"not json", "not json"},
      {"array", "[1]"},
      {"over 1 KiB", padded},
      {"far over the limit", std::string(100000, '{')},
      {"unknown mode", R"({"event":"start","mode":"cloud","os":"windows","version":"1.7.1"})"},
      {"version with odd characters", R"({"event":"start","mode":"lan","os":"windows","version":"1.7\"}"})"},
      {"missing os", R"({"event":"start","mode":"lan","version":"1.7.1"})"},
      {"mode not a string", R"({"event":"start","mode":1,"os":"windows","version":"1.7.1"})"},
      {"other event", R"({"event":"stop","mode":"lan","os":"windows","version":"1.7.1"})"},
  };
  for (const auto& [what, body] : bad) {
    auto r = c.request(relay.port, post("/api/agent/ping", body));
    ASSERT_TRUE(r) << what;
    EXPECT_EQ(r->result_int(), 400u) << what;
  }
  auto get = c.get(relay.port, "/api/agent/ping");
  ASSERT_TRUE(get);
  // The route exists but only takes POST, so a GET gets 405 rather than 404.
  EXPECT_EQ(get->result_int(), 405u);

  // Metrics count the good pings and show the gauges.
  RelayClient host(ca->caFile());
  ASSERT_FALSE(host.connect(relay.port));
  ASSERT_TRUE(host.host());
  auto m = c.get(relay.port, "/metrics");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->result_int(), 200u);
  const std::string& t = m->body();
  // Labels appear in the order mode, version, os; the remote count of 2 comes from the loop of two
  // pings.
  EXPECT_NE(t.find(R"(quorvel_relay_agent_starts_total{mode="remote",version="1.7.1",os="windows"} 2)"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(R"(quorvel_relay_agent_starts_total{mode="lan",version="1.7.1",os="windows"} 1)"),
            std::string::npos)
      << t;
  // The trailing newline keeps a value such as 10 from matching 1.
  EXPECT_NE(t.find("quorvel_relay_rooms 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("quorvel_relay_connections 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("# TYPE quorvel_relay_agent_starts_total counter"), std::string::npos);
}

TEST_F(RelayHttp, PlainHttpBehindAProxy) {
  // Passing no CA starts the relay on plain HTTP, and -trust-proxy makes it take the client
  // address from X-Forwarded-For.
  RelayProcess relay(nullptr, {"-trust-proxy"});
  ASSERT_NE(relay.port, 0) << relay.proc->errText();
  auto r = plainRequest(relay.port, http::request<http::string_body>{http::verb::get, "/healthz", 11});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 200u);
  RelayClient host, phone;
  ASSERT_FALSE(host.connect(relay.port));
  auto hosted = host.host();
  ASSERT_TRUE(hosted);
  ASSERT_FALSE(phone.connect(relay.port, {{"X-Forwarded-For", "192.0.2.44"}}));
  ASSERT_EQ(phone.join(hosted->room)->t, "joined");
  auto pj = host.read();
  ASSERT_TRUE(pj);
  // The host sees the forwarded address, not the loopback peer address.
  EXPECT_EQ(pj->ip, "192.0.2.44");
}

// Flag errors exit with 2 and print usage, -help exits with 0, and failures after parsing
// (certificate, manifest, listen) exit with 1.
TEST(RelayCommandLine, ErrorsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errHas;
  };
  const Case cases[] = {
      {{"-help"}, 0, "Usage of"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-cert", "/nonexistent.pem"}, 2, "-cert and -key go together"},
      {{"-max-clients", "zero"}, 2, "invalid value \"zero\" for -max-clients"},
      {{"-listen", "nope"}, 2, "invalid listen address"},
      {{"-listen"}, 2, "flag needs an argument: -listen"},
      {{"-cert", "/nonexistent.pem", "-key", "/nonexistent.key", "-listen", "127.0.0.1:0"}, 1,
       "cannot load certificate /nonexistent.pem"},
      {{"-manifest", "/nonexistent.json", "-listen", "127.0.0.1:0"}, 1,
       "cannot read manifest /nonexistent.json"},
  };
  for (const auto& k : cases) {
    ChildProcess p("quorvel-relay", k.args);
    auto st = p.waitExit();
    ASSERT_TRUE(st) << k.args[0];
    EXPECT_EQ(*st, k.status) << k.args[0];
    p.kill();
    std::string err = p.errText();
    EXPECT_NE(err.find(k.errHas), std::string::npos) << err;
    // Every status-2 case must also print the usage text.
    if (k.status == 2) EXPECT_NE(err.find("Usage of"), std::string::npos) << err;
  }
  // A port in use is reported, not ignored.
  RelayProcess first(nullptr);
  ASSERT_NE(first.port, 0);
  ChildProcess second("quorvel-relay", {"-listen", first.host()});
  EXPECT_EQ(second.waitExit(), 1);
  second.kill();
  EXPECT_NE(second.errText().find("cannot listen on 127.0.0.1:"), std::string::npos);
}

TEST(RelayOptions, ParsesFlagsAndListenAddresses) {
  using relay::parseOptions;
  // Mixes both "--flag=value" and "-flag value" forms, and a bracketed IPv6 host that is stored
  // without brackets.
  auto o = parseOptions({"--listen=[::1]:9000", "-max-clients", "3", "-trust-proxy",
                         "-manifest", "m.json", "-threads=2"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->listenHost, "::1");
  EXPECT_EQ(o->listenPort, 9000);
  EXPECT_EQ(o->maxClients, 3);
  EXPECT_TRUE(o->trustProxy);
  EXPECT_EQ(o->manifestFile, "m.json");
  EXPECT_EQ(o->threads, 2);
  EXPECT_FALSE(o->tls());

  // With no flags, the listen host is empty, the port is 8080 and the client limit is 16.
  auto d = parseOptions({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->listenHost, "");
  EXPECT_EQ(d->listenPort, 8080);
  EXPECT_EQ(d->maxClients, 16);
  auto t = parseOptions({"-cert", "c.pem", "-key", "k.pem"});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->tls());
  // With a certificate and key the default port becomes 8443.
  EXPECT_EQ(t->listenPort, 8443);
  // A port above 65535 and a non-boolean value for a boolean flag are both parse errors.
  EXPECT_FALSE(parseOptions({"-listen", ":70000"}));
  EXPECT_FALSE(parseOptions({"-trust-proxy=maybe"}));
}

// Untrusted, the header is ignored and the peer address is returned. Trusted, the last
// comma-separated entry wins, with surrounding spaces trimmed.
TEST(RelayClientAddress, TakesTheLastForwardedAddressOnlyWhenTrusted) {
  relay::Request req{http::verb::get, "/ws", 11};
  EXPECT_EQ(relay::clientAddress(req, "10.0.0.1", true), "10.0.0.1");
  req.set("X-Forwarded-For", "203.0.113.5, 198.51.100.2 ");
  EXPECT_EQ(relay::clientAddress(req, "10.0.0.1", false), "10.0.0.1");
  EXPECT_EQ(relay::clientAddress(req, "10.0.0.1", true), "198.51.100.2");
  req.set("X-Forwarded-For", "2001:db8::1");
  // A single entry without commas, here an IPv6 address, is returned whole.
  EXPECT_EQ(relay::clientAddress(req, "10.0.0.1", true), "2001:db8::1");
}

}  // namespace
}  // namespace qv::test
