// The relay connection's socket: a WSS client on the relay client's io_context thread.
//
// All I/O is asynchronous on the connection's strand; the blocking calls below are made
// from other threads (the relay handler thread and the sessions' stream and clipboard
// threads) and wait for their operation to finish. Every outgoing frame goes through
// one queue on the strand, so the TLS stream is never written from two threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <expected>
#include <memory>
#include <string>

namespace qv {

class RelayConn {
 public:
  // The io_context thread shared by every relay connection of the process.
  static boost::asio::io_context& ioContext();

  // Dials "wss://" + hostport + "/ws" and completes the websocket handshake, verifying
  // the relay's certificate and name. Incoming messages are limited to maxMessage bytes.
  static std::expected<std::shared_ptr<RelayConn>, std::string> dial(const std::string& hostport,
                                                                     size_t maxMessage);
  ~RelayConn();

  // Reads one message.
  std::expected<std::string, std::string> read();
  // Queues one text message and returns once it is written (or failed).
  std::expected<void, std::string> write(std::string text);
  // Closes the socket at once, without a closing handshake; pending calls fail.
  void close();

  struct Impl;

 private:
  explicit RelayConn(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv
