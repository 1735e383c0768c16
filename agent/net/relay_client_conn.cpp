#include "net/relay_client_conn.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <future>
#include <thread>

#include "net/tls_client.h"

namespace qv {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct RelayConn::Impl : std::enable_shared_from_this<RelayConn::Impl> {
  using Done = std::shared_ptr<std::promise<std::expected<void, std::string>>>;
  struct Outgoing {
    std::string text;
    Done done;
  };

  Impl(std::shared_ptr<net::ssl::context> c)
      : tls(std::move(c)), strand(net::make_strand(ioContext())), resolver(strand),
        ws(strand, *tls) {}

  std::shared_ptr<net::ssl::context> tls;
  net::strand<net::io_context::executor_type> strand;
  tcp::resolver resolver;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::flat_buffer rbuf;

  // Strand only.
  std::deque<Outgoing> outq;
  bool writing = false;
  bool closed = false;

  void writeNext() {
    if (writing || outq.empty()) return;
    if (closed) {
      for (auto& o : outq) o.done->set_value(std::unexpected(std::string("connection closed")));
      outq.clear();
      return;
    }
    writing = true;
    ws.text(true);
    ws.async_write(net::buffer(outq.front().text),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->writing = false;
                     auto o = std::move(self->outq.front());
                     self->outq.pop_front();
                     if (ec) o.done->set_value(std::unexpected(ec.message()));
                     else o.done->set_value({});
                     self->writeNext();
                   });
  }

  void closeNow() {
    if (closed) return;
    closed = true;
    beast::get_lowest_layer(ws).close();
    if (!writing) writeNext();  // fails whatever still waits
  }
};

net::io_context& RelayConn::ioContext() {
  // Started once and run for the rest of the process; the work guard keeps run() from
  // returning between connections.
  static net::io_context* ioc = [] {
    auto* c = new net::io_context(1);
    std::thread([c] {
      auto guard = net::make_work_guard(*c);
      c->run();
    }).detach();
    return c;
  }();
  return *ioc;
}

RelayConn::RelayConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayConn::~RelayConn() { close(); }

std::expected<std::shared_ptr<RelayConn>, std::string> RelayConn::dial(const std::string& hostport,
                                                                     size_t maxMessage) {
  auto tls = makeClientTlsContext();
  if (!tls) return std::unexpected(tls.error());
  auto impl = std::make_shared<Impl>(*tls);
  auto [host, port] = splitHostPort(hostport, "443");
  if (auto ok = setTlsPeerName(impl->ws.next_layer().native_handle(), host); !ok)
    return std::unexpected(ok.error());

  std::promise<std::expected<void, std::string>> done;
  auto fail = [&done](const char* what, beast::error_code ec) {
    done.set_value(std::unexpected(std::string(what) + ": " + ec.message()));
  };
  net::post(impl->strand, [&, impl] {
    impl->resolver.async_resolve(host, port, [&, impl](beast::error_code ec,
                                                        tcp::resolver::results_type r) {
      if (ec) return fail("resolve", ec);
      beast::get_lowest_layer(impl->ws).async_connect(r, [&, impl](beast::error_code ec,
                                                                   const tcp::endpoint&) {
        if (ec) return fail("connect", ec);
        // Input and replies are small frames that should not wait for Nagle.
        beast::error_code ignored;
        beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), ignored);
        impl->ws.next_layer().async_handshake(
            net::ssl::stream_base::client, [&, impl](beast::error_code ec) {
              if (ec) return fail("tls handshake", ec);
              impl->ws.set_option(websocket::stream_base::timeout{
                  websocket::stream_base::none(), websocket::stream_base::none(), false});
              impl->ws.read_message_max(maxMessage);
              impl->ws.auto_fragment(false);
              // The Host header carries the port as given, as a browser would send it.
              impl->ws.async_handshake(hostport, "/ws", [&, impl](beast::error_code ec) {
                if (ec) return fail("websocket handshake", ec);
                done.set_value({});
              });
            });
      });
    });
  });
  auto r = done.get_future().get();
  if (!r) {
    net::post(impl->strand, [impl] { impl->closeNow(); });
    return std::unexpected(r.error());
  }
  return std::shared_ptr<RelayConn>(new RelayConn(std::move(impl)));
}

std::expected<std::string, std::string> RelayConn::read() {
  std::promise<std::expected<std::string, std::string>> done;
  net::post(impl_->strand, [&done, impl = impl_] {
    if (impl->closed) {
      done.set_value(std::unexpected(std::string("connection closed")));
      return;
    }
    impl->ws.async_read(impl->rbuf, [&done, impl](beast::error_code ec, size_t) {
      if (ec) {
        done.set_value(std::unexpected(ec.message()));
        return;
      }
      done.set_value(beast::buffers_to_string(impl->rbuf.data()));
      impl->rbuf.consume(impl->rbuf.size());
    });
  });
  return done.get_future().get();
}

std::expected<void, std::string> RelayConn::write(std::string text) {
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto fut = done->get_future();
  net::post(impl_->strand, [impl = impl_, o = Impl::Outgoing{std::move(text), done}]() mutable {
    impl->outq.push_back(std::move(o));
    impl->writeNext();
  });
  return fut.get();
}

void RelayConn::close() {
  std::promise<void> done;
  net::post(impl_->strand, [&done, impl = impl_] {
    impl->closeNow();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace qv
