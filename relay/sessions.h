// The relay's connections: an HTTP session per accepted socket, which becomes a websocket
// session at "/ws". Templates over the byte stream (plain TCP or TLS over TCP).
//
// Every operation of a connection runs on its own strand; other connections reach it only
// through send/sendAndClose, which post to that strand. No thread per connection.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>

#include "context.h"
#include "hub.h"
#include "routes.h"

namespace qv::relay {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Largest incoming websocket message; a bigger one closes its sender (status 1009).
constexpr size_t kMaxMessage = 131072;
// Bytes a connection may have waiting to be written. A consumer that falls further behind
// (about 32 chunks of a 128 KiB screen frame) is disconnected rather than buffered.
constexpr size_t kMaxQueuedBytes = 4 << 20;
// Time allowed for the TLS handshake and for each HTTP request's headers and body.
constexpr auto kHttpTimeout = std::chrono::seconds(30);

template <class Stream>
class WsSession : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& s, Context& ctx, std::string ip)
      : ws_(std::move(s)), ctx_(ctx), ip_(std::move(ip)) {}

  void run(Request req) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
    ws_.auto_fragment(false);
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::onAccept, this->shared_from_this()));
  }

  void send(std::shared_ptr<const std::string> text) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), t = std::move(text)]() mutable {
      self->enqueue(std::move(t));
    });
  }

  void sendAndClose(std::shared_ptr<const std::string> text) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), t = std::move(text)]() mutable {
      if (t) self->enqueue(std::move(t));
      self->closing_ = true;
      if (!self->writing_) self->doClose();
    });
  }

  void abort() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->kill(); });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) return;
    ctx_.metrics.connections++;
    accepted_ = true;
    doRead();
  }

  void doRead() {
    ws_.async_read(buf_, beast::bind_front_handler(&WsSession::onRead, this->shared_from_this()));
  }

  void onRead(beast::error_code ec, size_t) {
    if (ec) {
      if (ec == websocket::error::message_too_big) ctx_.metrics.tooBig++;
      finish();
      return;
    }
    auto data = buf_.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    ctx_.hub.onMessage(this->shared_from_this(), m_, text, ip_);
    buf_.consume(buf_.size());
    // An idle connection should not keep the memory of its largest message.
    if (buf_.capacity() > 16384) buf_.shrink_to_fit();
    doRead();
  }

  void enqueue(std::shared_ptr<const std::string> t) {
    if (dead_ || closing_) return;
    if (queued_ + t->size() > kMaxQueuedBytes) {
      ctx_.metrics.slowConsumers++;
      kill();
      return;
    }
    queued_ += t->size();
    queue_.push_back(std::move(t));
    if (!writing_) doWrite();
  }

  void doWrite() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    beast::bind_front_handler(&WsSession::onWrite, this->shared_from_this()));
  }

  void onWrite(beast::error_code ec, size_t) {
    writing_ = false;
    if (ec) {
      kill();
      return;
    }
    queued_ -= queue_.front()->size();
    queue_.pop_front();
    if (!queue_.empty() && !dead_) doWrite();
    else if (closing_) doClose();
  }

  void doClose() {
    if (dead_ || closeStarted_) return;
    closeStarted_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) { self->kill(); });
  }

  // Drops the connection at once; the pending read then ends and calls finish.
  void kill() {
    if (dead_) return;
    dead_ = true;
    queue_.clear();
    queued_ = 0;
    beast::get_lowest_layer(ws_).close();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    kill();
    ctx_.hub.leave(m_);
    if (accepted_) ctx_.metrics.connections--;
  }

  websocket::stream<Stream> ws_;
  Context& ctx_;
  std::string ip_;
  beast::flat_buffer buf_;
  Membership m_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_ = 0;
  bool writing_ = false, closing_ = false, closeStarted_ = false, dead_ = false;
  bool finished_ = false, accepted_ = false;
};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  // Plain: takes the socket. TLS: the socket and the server's TLS context.
  template <class... Args>
  HttpSession(Context& ctx, std::string socketAddress, Args&&... args)
      : stream_(std::forward<Args>(args)...), ctx_(ctx), socketAddress_(std::move(socketAddress)) {}

  void run() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls) {
        beast::get_lowest_layer(self->stream_).expires_after(kHttpTimeout);
        self->stream_.async_handshake(net::ssl::stream_base::server,
                                      [self](beast::error_code ec) {
                                        if (!ec) self->doRead();
                                      });
      } else {
        self->doRead();
      }
    });
  }

 private:
  void doRead() {
    parser_.emplace();
    // A bit more than the usage ping may have, so that an oversized ping gets its 400.
    parser_->body_limit(8 * kMaxPingBody);
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    http::async_read(stream_, buf_, *parser_,
                     beast::bind_front_handler(&HttpSession::onRead, this->shared_from_this()));
  }

  void onRead(beast::error_code ec, size_t) {
    if (ec == http::error::end_of_stream) return shutdown();
    if (ec == http::error::body_limit) {
      http::response<http::string_body> res{http::status::bad_request, 11};
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "body too large\n";
      res.keep_alive(false);
      res.prepare_payload();
      return write(http::message_generator(std::move(res)));
    }
    if (ec) return;
    Request req = parser_->release();
    std::string ip = clientAddress(req, socketAddress_, ctx_.opts.trustProxy);
    std::string_view target = req.target();
    if (websocket::is_upgrade(req) && target.substr(0, target.find('?')) == "/ws") {
      std::make_shared<WsSession<Stream>>(std::move(stream_), ctx_, std::move(ip))
          ->run(std::move(req));
      return;
    }
    write(handleRequest(std::move(req), ctx_));
  }

  void write(http::message_generator msg) {
    bool keepAlive = msg.keep_alive();
    beast::async_write(stream_, std::move(msg),
                       [self = this->shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                         if (ec) return;
                         if (!keepAlive) return self->shutdown();
                         self->doRead();
                       });
  }

  void shutdown() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    }
  }

  Stream stream_;
  Context& ctx_;
  std::string socketAddress_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace qv::relay
