/*
 * Accepts TLS connections for LAN mode and serves HTTP on them until one is upgraded to a
 * websocket. Each accepted socket gets its own strand. An HttpConn handshakes, reads a header
 * within five seconds and reads the body. It then either answers through lanRoute and reads the
 * next request, or hands its stream to a WsConn. Handlers hold the HttpConn through
 * shared_from_this, keeping it alive while an operation is pending. LanServer owns the io_context,
 * runs it on a pool of threads and counts live websocket connections so stop can wait for them.
 */
#include "net/lan_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <optional>

#include "core/console.h"
#include "net/lan_routes.h"
#include "net/lan_ws.h"

namespace qv {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Time limit for the TLS handshake and for each request's header; the body read has none.
constexpr auto kHeaderLimit = std::chrono::seconds(5);

// The phone's address: the host part of the remote address, an IPv4 peer of the
// dual-stack socket in its plain dotted form.
std::string peerIP(const tcp::socket& s) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "";
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

std::string remoteText(const tcp::socket& s) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "unknown";
  std::string host = peerIP(s);
  // IPv6 hosts get brackets so the port stays apart, e.g. [fe80::1]:51234.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// One TLS connection before any upgrade: handshake, then requests one after another.
class HttpConn : public std::enable_shared_from_this<HttpConn> {
 public:
  HttpConn(LanServer& server, tcp::socket&& socket)
      : server(server), stream(std::move(socket), server.tls()) {}

  void run() {
    // The stream's executor is the connection's strand, so the handshake and every later handler
    // run on it.
    net::dispatch(stream.get_executor(), [self = shared_from_this()] { self->handshake(); });
  }

 private:
  void handshake() {
    // The header limit also covers the handshake that comes before the first request.
    beast::get_lowest_layer(stream).expires_after(kHeaderLimit);
    stream.async_handshake(ssl::stream_base::server,
                           [self = shared_from_this()](beast::error_code ec) {
                             if (ec) {
                               logLine("TLS handshake error from " +
                                       remoteText(beast::get_lowest_layer(self->stream).socket()) +
                                       ": " + ec.message());
                               self->close();
                               return;
                             }
                             self->readRequest();
                           });
  }

  void readRequest() {
    // A Beast parser holds one message, so each request gets a fresh one; bodies are capped at 1
    // MiB (1 << 20 bytes).
    parser.emplace();
    parser->body_limit(1 << 20);
    beast::get_lowest_layer(stream).expires_after(kHeaderLimit);
    http::async_read_header(stream, buf, *parser,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      // A peer that closes or stays silent between requests is simply closed; any other header
      // error gets a 400 before closing.
      if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
          ec != net::error::eof && ec != net::ssl::error::stream_truncated) {
        badRequest();
        return;
      }
      close();
      return;
    }
    beast::get_lowest_layer(stream).expires_never();
    // is_done is already true when the header announces no body.
    if (parser->is_done()) {
      onRequest();
      return;
    }
    http::async_read(stream, buf, *parser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->close();
                         return;
                       }
                       self->onRequest();
                     });
  }

  void onRequest() {
    HttpRequest req = parser->release();
    auto path = requestPath(req);
    if (!path) {
      respond(textResponse(req, http::status::bad_request, "400 Bad Request"));
      return;
    }
    if (*path == "/ws") {
      if (!websocket::is_upgrade(req)) {
        respond(textResponse(req, http::status::bad_request,
                             "400 Bad Request: a websocket upgrade is expected here"));
        return;
      }
      if (!originAllowed(req)) {
        auto res = textResponse(req, http::status::forbidden, "403 Forbidden: request origin not allowed");
        // Keep-alive off makes respond close the connection once the 403 is written.
        res.keep_alive(false);
        respond(std::move(res));
        return;
      }
      const std::string ip = peerIP(beast::get_lowest_layer(stream).socket());
      // The TLS stream moves into the WsConn and no HttpConn handler is queued, so this HttpConn
      // is released once the current handler returns.
      auto conn = std::make_shared<WsConn>(server, std::move(stream), ip);
      conn->accept(std::move(req));
      return;
    }
    respond(lanRoute(req, *path));
  }

  void badRequest() {
    // 11 is HTTP/1.1 in Beast's numbering; keep-alive off makes respond close afterwards.
    HttpResponse res{http::status::bad_request, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::connection, "close");
    res.body() = "400 Bad Request";
    res.prepare_payload();
    res.keep_alive(false);
    respond(std::move(res));
  }

  void respond(HttpResponse res) {
    // Held in a shared_ptr captured by the handler so the response outlives the asynchronous
    // write.
    auto msg = std::make_shared<HttpResponse>(std::move(res));
    http::async_write(stream, *msg, [self = shared_from_this(), msg](beast::error_code ec, std::size_t) {
      if (ec || !msg->keep_alive()) {
        self->close();
        return;
      }
      self->readRequest();
    });
  }

  void close() {
    auto& sock = beast::get_lowest_layer(stream).socket();
    beast::error_code ec;
    // Errors are ignored here, since the peer may already have closed the socket.
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }

  LanServer& server;
  TlsStream stream;
  beast::flat_buffer buf;
  std::optional<http::request_parser<http::string_body>> parser;
};

}  // namespace

LanServer::LanServer(std::shared_ptr<const Sealer> sealer, Devices d,
                     std::shared_ptr<ssl::context> tls)
    : sealer_(std::move(sealer)), dev(std::move(d)), tls_(std::move(tls)), acceptor(ioc) {}

LanServer::~LanServer() = default;

std::expected<void, std::string> LanServer::listen(int port) {
  auto fail = [&](std::string_view step, const beast::error_code& ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return std::unexpected("listen tcp :" + std::to_string(port) + ": " + std::string(step) +
                           ": " + ec.message());
  };
  beast::error_code ec;
  // Every local address: a dual-stack IPv6 socket, or IPv4 alone where IPv6 is missing.
  tcp::endpoint ep(net::ip::address_v6::any(), static_cast<unsigned short>(port));
  acceptor.open(ep.protocol(), ec);
  if (!ec) {
    acceptor.set_option(net::ip::v6_only(false), ec);
    if (ec) {
      beast::error_code ignored;
      acceptor.close(ignored);
    }
  }
  if (ec) {
    ep = tcp::endpoint(net::ip::address_v4::any(), static_cast<unsigned short>(port));
    acceptor.open(ep.protocol(), ec);
    if (ec) return fail("socket", ec);
  }
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  acceptor.bind(ep, ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  // With port 0 the system picks a free port; the bound one is read back for port().
  boundPort = acceptor.local_endpoint().port();
  return {};
}

void LanServer::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    // After stop, completions are dropped and the loop ends; operation_aborted comes from the
    // acceptor being closed.
    if (stopping) return;
    if (ec) {
      if (ec == net::error::operation_aborted) return;
      // Out of descriptors and the like: note it and try again shortly.
      logLine("http: accept error: " + ec.message());
      // The handler captures the timer, keeping it alive through the 200 ms wait.
      auto t = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(200));
      t->async_wait([this, t](beast::error_code) { accept(); });
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<HttpConn>(*this, std::move(socket))->run();
    accept();
  });
}

void LanServer::serve(int threads) {
  accept();
  std::vector<std::thread> pool;
  // Runs threads - 1 extra threads plus the calling one, so serve(2) starts one extra. ioc.run
  // returns when stop calls ioc.stop.
  for (int i = 1; i < threads; ++i) pool.emplace_back([this] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
}

void LanServer::stop() {
  // Set first, so a connection that starts during stop is shut down by connectionStarted instead
  // of being missed by the loop below.
  stopping = true;
  // The acceptor is closed on an I/O thread, ending the accept loop with operation_aborted.
  net::post(ioc, [this] {
    beast::error_code ec;
    acceptor.close(ec);
  });
  {
    std::unique_lock lk(liveMu);
    for (auto& w : conns) {
      if (auto c = w.lock()) c->shutdown();
    }
    // wait releases liveMu while blocked, so connectionEnded can decrement live. The io_context is
    // stopped only after every started connection has called connectionEnded.
    liveCv.wait(lk, [this] { return live == 0; });
  }
  ioc.stop();
}

int64_t LanServer::nextConnectionId() {
  std::lock_guard lk(counterMu);
  // Ids start at 1 and increase by one under counterMu, so no two connections of one server share
  // an id.
  return ++counter;
}

void LanServer::connectionStarted(const std::shared_ptr<WsConn>& c) {
  std::lock_guard lk(liveMu);
  ++live;
  if (stopping) c->shutdown();
  // Expired entries are pruned on each start, so the list does not grow with ended connections.
  std::erase_if(conns, [](const std::weak_ptr<WsConn>& w) { return w.expired(); });
  conns.push_back(c);
}

void LanServer::connectionEnded() {
  {
    std::lock_guard lk(liveMu);
    --live;
  }
  // Notified after the lock is released; stop's predicate reads live again under the lock.
  liveCv.notify_all();
}

}  // namespace qv
