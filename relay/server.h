// quorvel-relay's listener: one io_context run by a thread per core.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "options.h"

namespace qv::relay {

class Server {
 public:
  // Loads the TLS files and binds the listen address; errors are one line of text.
  static std::expected<std::unique_ptr<Server>, std::string> create(const Options& opts);
  ~Server();

  uint16_t port() const;
  // Serves until stop() (or SIGINT/SIGTERM when handleSignals was asked for).
  void run(bool handleSignals);
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::relay
