// One phone's websocket on the LAN server.
//
// The socket lives on the connection's strand; reads, writes and the outgoing queue are
// touched only there. The Session's blocking work runs on the connection's handler
// thread: it takes the connection id, adds the phone to the roster, makes the Session,
// hands it each data payload in arrival order (the next read starts only after Handle
// returned), and at the end closes the Session, removes the phone and closes the socket.
// The send function queues a frame on the strand and returns once it is written.
#pragma once

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/session.h"
#include "net/static_files.h"

namespace qv {

class LanServer;

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  static constexpr std::size_t kReadLimit = 32768;

  WsConn(LanServer& server, TlsStream&& stream, std::string peerIP);
  // Completes the upgrade of req; a failed handshake ends the connection unseen.
  void accept(HttpRequest req);
  // Closes the socket (server stop).
  void shutdown();
  // The send function of the Session.
  void send(const std::string& payload);

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<std::promise<void>> done;
  };

  void onAccept(boost::beast::error_code ec);
  void handlerLoop();
  void readNext();
  void onRead(boost::beast::error_code ec, std::size_t n);
  void readEnded();
  void enqueue(Outgoing o);
  void writeNext();
  void closeSocket();

  LanServer& server;
  boost::beast::websocket::stream<TlsStream> ws;
  std::string ip;
  boost::beast::flat_buffer rbuf;

  // Strand only.
  std::deque<Outgoing> outq;
  bool writing = false;
  std::atomic<bool> gone{false};

  // Between the strand and the handler thread.
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> work;
  bool ended = false;
};

}  // namespace qv
