// Round trip of a sealed ping -> pong through the LAN server, beside a bare Beast TLS
// websocket echo server measured by the same client harness in the same run.
//   bench_lan_rtt [round trips per phone with 1 phone] [round trips per phone with 50]
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/crypto.h"
#include "core/frame.h"
#include "net/lan_cert.h"
#include "net/lan_server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The same thread count is used by the echo server and the LAN server, so the two are compared on
// equal threads.
constexpr int kServerThreads = 2;

// The reference: accept, then echo every message back on the connection's strand.
class EchoServer {
 public:
  // Binding to loopback port 0 lets the OS pick the port, which port() reads back. acceptor is
  // declared after ioc, so ioc exists when the acceptor is built from it.
  explicit EchoServer(std::shared_ptr<ssl::context> tls)
      : tls(std::move(tls)), acceptor(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {}
  int port() const { return acceptor.local_endpoint().port(); }
  // The first accept is queued before the threads start, so ioc.run has work and does not return
  // at once.
  void start() {
    accept();
    for (int i = 0; i < kServerThreads; ++i) pool.emplace_back([this] { ioc.run(); });
  }
  // ioc.stop makes run() return in every pool thread; open connections are dropped without
  // closing.
  void stop() {
    ioc.stop();
    for (auto& t : pool) t.join();
  }

 private:
  // Each handler captures shared_from_this, which keeps the connection alive while an operation is
  // pending. When a handler returns on error without starting a new operation, the last reference
  // goes away.
  struct Conn : std::enable_shared_from_this<Conn> {
    Conn(tcp::socket&& s, ssl::context& ctx) : ws(std::move(s), ctx) {}
    void run() {
      ws.next_layer().async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->ws.async_accept([self](beast::error_code ec) {
          if (!ec) self->read();
        });
      });
    }
    void read() {
      ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        // The echo uses the same text or binary opcode as the message received.
        self->ws.text(self->ws.got_text());
        // buf is consumed only after the write completes, because the write reads from it.
        self->ws.async_write(self->buf.data(), [self](beast::error_code ec, std::size_t) {
          if (ec) return;
          self->buf.consume(self->buf.size());
          self->read();
        });
      });
    }
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    beast::flat_buffer buf;
  };
  void accept() {
    // Each connection gets its own strand, so its handlers never run at the same time across the
    // two pool threads.
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      // Nagle is turned off on both ends, so small messages are sent at once instead of waiting.
      s.set_option(tcp::no_delay(true));
      std::make_shared<Conn>(std::move(s), *tls)->run();
      accept();
    });
  }
  std::shared_ptr<ssl::context> tls;
  net::io_context ioc;
  tcp::acceptor acceptor;
  std::vector<std::thread> pool;
};

// One phone: blocking client on its own thread, sealing pings and opening the answers.
std::vector<double> phoneRun(int port, const qv::Sealer& sealer, int warmup, int rounds,
                             std::latch& ready) {
  net::io_context ioc;
  ssl::context tls(ssl::context::tls_client);
  // No certificate check is made; both servers use the same certificate.
  tls.set_verify_mode(ssl::verify_none);
  websocket::stream<beast::ssl_stream<tcp::socket>> ws(ioc, tls);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  ws.text(true);
  // All phones connected before anyone measures.
  ready.arrive_and_wait();

  std::vector<double> rtts;
  rtts.reserve(rounds);
  beast::flat_buffer buf;
  // The warm-up rounds are not recorded. With warmup 20 and rounds 2000 there are 2020 round trips
  // and 2000 samples, in microseconds.
  for (int i = 0; i < warmup + rounds; ++i) {
    auto t0 = Clock::now();
    qv::Frame f;
    f.t = "data";
    // Sealing and opening happen inside the timed span, so every sample includes the crypto. The
    // echo server returns the sealed frame unchanged, which opens as well.
    f.payload = *sealer.Seal(R"({"t":"ping","i":)" + std::to_string(i) + "}");
    ws.write(net::buffer(qv::encodeFrame(f)));
    buf.consume(buf.size());
    ws.read(buf);
    auto reply = qv::decodeFrame(beast::buffers_to_string(buf.data()));
    // A reply that does not decode or open ends the whole process with exit code 1.
    if (!reply || !sealer.Open(reply->payload)) {
      std::fprintf(stderr, "bad reply\n");
      std::exit(1);
    }
    auto t1 = Clock::now();
    if (i >= warmup) rtts.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  beast::get_lowest_layer(ws).close();
  return rtts;
}

struct Stats {
  double p50 = 0, p99 = 0;
};

// Runs one thread per phone, each doing 20 warm-up rounds. The latch starts the timing only after
// every phone has connected, and all samples are pooled before taking percentiles.
Stats measure(int port, const qv::Sealer& sealer, int phones, int rounds) {
  std::latch ready(phones);
  std::vector<std::vector<double>> per(phones);
  std::vector<std::thread> threads;
  for (int i = 0; i < phones; ++i) {
    threads.emplace_back([&, i] { per[i] = phoneRun(port, sealer, 20, rounds, ready); });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // Takes index floor(q * n), capped at n - 1. For n = 2000, p50 is index 1000 and p99 is index
  // 1980.
  auto at = [&](double q) { return all[std::min(all.size() - 1, size_t(q * double(all.size())))]; };
  return {at(0.50), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  const int roundsOne = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int roundsMany = argc > 2 ? std::atoi(argv[2]) : 100;

  // The roster's console lines would drown the figures.
  qv::setConsoleSinks({[](std::string_view) {}, [](std::string_view) {}});
  auto key = qv::NewKey();
  auto sealer = qv::NewSealer(key.bytes);
  auto now = std::chrono::system_clock::now();
  auto pem = qv::makeLANCertificatePem("bench", {"127.0.0.1"}, now - std::chrono::hours(1),
                                       now + std::chrono::hours(48));
  auto cert = qv::loadTlsPair(pem->certPem, pem->keyPem);
  auto tls = qv::makeServerTlsContext(*cert);
  if (!sealer || !pem || !cert || !tls) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }

  qv::Devices dev{qv::newNoInjector(), qv::newNoScreener(), qv::noBright(), qv::noClipper()};
  qv::LanServer lan(*sealer, dev, *tls);
  if (auto r = lan.listen(0); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  // serve() runs on its own thread; lan.stop() later lets the join complete.
  std::thread lanThread([&] { lan.serve(kServerThreads); });
  EchoServer echo(*tls);
  echo.start();

  // The machine is shared, so each figure is the median of three alternating runs.
  std::printf("sealed ping->pong round trip over TLS websocket, microseconds "
              "(median of 3 alternating runs)\n");
  std::printf("%-8s %-12s %10s %10s\n", "phones", "server", "p50", "p99");
  for (auto [phones, rounds] : {std::pair{1, roundsOne}, std::pair{50, roundsMany}}) {
    std::vector<Stats> e, l;
    // Echo and LAN runs alternate, so drift on a shared machine affects both alike.
    for (int run = 0; run < 3; ++run) {
      e.push_back(measure(echo.port(), **sealer, phones, rounds));
      l.push_back(measure(lan.port(), **sealer, phones, rounds));
    }
    // With three runs, the middle element (index 1) is the median, taken separately for p50 and
    // p99.
    auto median = [](std::vector<Stats> v) {
      Stats m;
      std::vector<double> a, b;
      for (auto& s : v) a.push_back(s.p50), b.push_back(s.p99);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      m.p50 = a[a.size() / 2];
      m.p99 = b[b.size() / 2];
      return m;
    };
    Stats em = median(e), lm = median(l);
    std::printf("%-8d %-12s %10.1f %10.1f\n", phones, "bare echo", em.p50, em.p99);
    std::printf("%-8d %-12s %10.1f %10.1f\n", phones, "runLAN", lm.p50, lm.p99);
    // A ratio above 1 means the LAN server is slower than the bare echo.
    std::printf("%-8d %-12s %9.2fx %9.2fx\n", phones, "ratio", lm.p50 / em.p50, lm.p99 / em.p99);
  }

  lan.stop();
  lanThread.join();
  echo.stop();
  return 0;
}
