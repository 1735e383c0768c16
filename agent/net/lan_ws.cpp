#include "net/lan_ws.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/field.hpp>
#include <thread>

#include "core/frame.h"
#include "net/lan_server.h"

namespace qv {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

WsConn::WsConn(LanServer& server_, TlsStream&& stream, std::string peerIP)
    : server(server_), ws(std::move(stream)), ip(std::move(peerIP)) {}

void WsConn::accept(HttpRequest req) {
  // An upgraded websocket has no time limit at all.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(beast::http::field::server, "quorvel-agent");
  }));
  ws.read_message_max(kReadLimit);
  auto upgrade = std::make_shared<HttpRequest>(std::move(req));
  ws.async_accept(*upgrade, [self = shared_from_this(), upgrade](beast::error_code ec) {
    self->onAccept(ec);
  });
}

void WsConn::onAccept(beast::error_code ec) {
  if (ec) {
    // The websocket layer has answered with its HTTP error; nobody joined.
    closeSocket();
    return;
  }
  server.connectionStarted(shared_from_this());
  // The handler thread owns the connection's blocking work; it ends on its own after
  // the connection's clean-up.
  std::thread([self = shared_from_this()]() mutable {
    self->handlerLoop();
    // Let go of the connection before the server may go away.
    LanServer& srv = self->server;
    self.reset();
    srv.connectionEnded();
  }).detach();
}

void WsConn::handlerLoop() {
  const int64_t id = server.nextConnectionId();
  server.roster().Add(id, ip);
  const Devices& dev = server.devices();
  std::weak_ptr<WsConn> weak = weak_from_this();
  auto session = std::make_shared<Session>(
      server.sealer(), dev.inj, dev.scr, dev.br, dev.clip ? dev.clip : noClipper(),
      [weak](const std::string& payload) {
        if (auto self = weak.lock()) self->send(payload);
      });
  net::post(ws.get_executor(), [self = shared_from_this()] { self->readNext(); });

  for (;;) {
    std::unique_lock lk(m);
    cv.wait(lk, [this] { return work.has_value() || ended; });
    if (!work) break;
    std::string payload = std::move(*work);
    work.reset();
    lk.unlock();
    session->Handle(payload);
    net::post(ws.get_executor(), [self = shared_from_this()] { self->readNext(); });
  }

  session->Close();
  session.reset();
  server.roster().Remove(id);
  net::post(ws.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
}

void WsConn::readNext() {
  ws.async_read(rbuf, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->onRead(ec, n);
  });
}

void WsConn::onRead(beast::error_code ec, std::size_t) {
  if (ec) {
    readEnded();
    return;
  }
  std::string text = beast::buffers_to_string(rbuf.data());
  rbuf.consume(rbuf.size());
  auto f = decodeFrame(text);
  // Keep-alive pings and anything that is not a data frame get no answer here.
  if (!f || f->t != "data") {
    readNext();
    return;
  }
  {
    std::lock_guard lk(m);
    work = std::move(f->payload);
  }
  cv.notify_one();
}

void WsConn::readEnded() {
  gone = true;
  // Frames still waiting will never be written; their senders go on at once. The one
  // in flight finishes when the socket closes.
  while (outq.size() > (writing ? 1u : 0u)) {
    outq.back().done->set_value();
    outq.pop_back();
  }
  {
    std::lock_guard lk(m);
    ended = true;
  }
  cv.notify_one();
}

void WsConn::send(const std::string& payload) {
  if (gone) return;
  Frame f;
  f.t = "data";
  f.payload = payload;
  Outgoing o{std::make_shared<const std::string>(encodeFrame(f)),
             std::make_shared<std::promise<void>>()};
  auto written = o.done->get_future();
  net::post(ws.get_executor(), [self = shared_from_this(), o] { self->enqueue(o); });
  // A broken promise (the I/O stopped for good) also ends the wait.
  written.wait();
}

void WsConn::enqueue(Outgoing o) {
  if (gone) {
    o.done->set_value();
    return;
  }
  outq.push_back(std::move(o));
  if (!writing) writeNext();
}

void WsConn::writeNext() {
  writing = true;
  ws.text(true);
  const auto& text = *outq.front().text;
  ws.async_write(net::buffer(text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->outq.front().done->set_value();
    self->outq.pop_front();
    if (ec) {
      // Write errors are not reported; the read side notices the broken connection.
      self->gone = true;
      for (auto& o : self->outq) o.done->set_value();
      self->outq.clear();
    }
    if (self->outq.empty()) {
      self->writing = false;
    } else {
      self->writeNext();
    }
  });
}

void WsConn::shutdown() {
  net::post(ws.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
}

void WsConn::closeSocket() {
  // At once, without a closing handshake.
  beast::get_lowest_layer(ws).close();
}

}  // namespace qv
