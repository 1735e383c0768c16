// The LAN server's engine: one io_context, asynchronous Beast over TLS, a strand per
// connection. runLAN drives it for the whole run; tests and the benchmark start and stop
// it in-process.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/roster.h"
#include "devices/devices.h"

namespace qv {

class WsConn;

class LanServer {
 public:
  LanServer(std::shared_ptr<const Sealer> sealer, Devices dev,
            std::shared_ptr<boost::asio::ssl::context> tls);
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  // Binds the port on every local address (0 picks a free one).
  std::expected<void, std::string> listen(int port);
  int port() const { return boundPort; }
  // Runs the I/O on `threads` threads; returns after stop().
  void serve(int threads);
  // Closes the listener and every connection, waits for their handler threads, then
  // ends serve(). Only tests and benchmarks stop a server.
  void stop();

  // Used by the connections.
  int64_t nextConnectionId();
  Roster& roster() { return phones; }
  const std::shared_ptr<const Sealer>& sealer() const { return sealer_; }
  const Devices& devices() const { return dev; }
  boost::asio::ssl::context& tls() { return *tls_; }
  void connectionStarted(const std::shared_ptr<WsConn>& c);
  void connectionEnded();

 private:
  void accept();

  std::shared_ptr<const Sealer> sealer_;
  Devices dev;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor;
  int boundPort = 0;

  Roster phones;
  std::mutex counterMu;
  int64_t counter = 0;

  std::mutex liveMu;
  std::condition_variable liveCv;
  int live = 0;
  std::vector<std::weak_ptr<WsConn>> conns;
  std::atomic<bool> stopping{false};
};

}  // namespace qv
