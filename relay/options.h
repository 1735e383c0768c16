// Command line of quorvel-relay.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace qv::relay {

struct Options {
  std::string listenHost;  // empty: every IPv4 address
  uint16_t listenPort = 0;
  std::string certFile, keyFile;  // both empty: plain HTTP (behind a TLS proxy)
  std::string manifestFile;       // empty: /api/agent/version answers 404
  int maxClients = 16;            // clients per room, the host not counted
  int threads = 0;                // 0: one per core
  bool trustProxy = false;        // take the client address from X-Forwarded-For
  bool help = false;
  bool tls() const { return !certFile.empty(); }
};

// Parses the arguments after the program name. The error text is one line, meant to be
// followed by the usage text.
std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args);
std::string usageText(const std::string& program);

// "host:port", ":port", "[v6]:port"; port 0 picks a free one.
std::expected<std::pair<std::string, uint16_t>, std::string> parseListen(const std::string& s);

}  // namespace qv::relay
