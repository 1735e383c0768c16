// quorvel-relay: the relay service of remote mode.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "log.h"
#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
  using namespace qv::relay;
  std::string prog = argc > 0 ? argv[0] : "quorvel-relay";
  // Everything after the program name is parsed; a bad command line prints the one-line error and
  // the usage and exits 2, while -h prints only the usage and exits 0.
  auto opts = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "%s\n%s", opts.error().c_str(), usageText(prog).c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(usageText(prog).c_str(), stderr);
    return 0;
  }
  // A peer that vanishes mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Bad TLS files, an unreadable manifest or an unusable listen address exit with status 1.
  auto server = Server::create(*opts);
  if (!server) {
    std::fprintf(stderr, "quorvel-relay: %s\n", server.error().c_str());
    return 1;
  }
  // The port comes from the server, so a -listen port of 0 logs the port actually bound.
  logLine(std::string("listening on ") + (opts->listenHost.empty() ? "0.0.0.0" : opts->listenHost) +
          ":" + std::to_string((*server)->port()) + (opts->tls() ? " (https)" : " (http)"));
  (*server)->run(true);
  logLine("stopped");
  return 0;
}
