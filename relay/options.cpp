/*
 * Turns the relay's command line into an Options value or a one-line error. parseOptions walks the
 * arguments once, accepting flags with one or two dashes and a value after '=' or as the next
 * argument; after the loop it checks that -cert and -key come together, fills in the default
 * listen address and splits it with parseListen. parseInt is the shared range check for the port
 * and the numeric flags, and usageText is the help printed beside errors.
 */
#include "options.h"

#include <charconv>

namespace qv::relay {

namespace {

std::expected<long, std::string> parseInt(const std::string& name, const std::string& v, long lo,
                                          long hi) {
  long n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Trailing text fails as well as range: "80x" stops at 'x' and is refused, "70000" misses the
  // port range 0 to 65535, and an empty value has no digits and fails.
  if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi)
    return std::unexpected("invalid value \"" + v + "\" for -" + name + ": want a number from " +
                           std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

}  // namespace

std::expected<std::pair<std::string, uint16_t>, std::string> parseListen(const std::string& s) {
  std::string host, port;
  // A bracketed host is IPv6: "[::1]:9000" gives host "::1" and port "9000"; the closing bracket
  // must be followed directly by a colon.
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return std::unexpected("invalid listen address \"" + s + "\": want host:port");
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    // The last colon splits host from port, so ":8080" gives an empty host, which the server binds
    // to every IPv4 address, and port 8080.
    auto colon = s.rfind(':');
    if (colon == std::string::npos)
      return std::unexpected("invalid listen address \"" + s + "\": want host:port");
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  auto n = parseInt("listen", port, 0, 65535);
  if (!n) return std::unexpected("invalid listen address \"" + s + "\": bad port");
  return std::pair{host, static_cast<uint16_t>(*n)};
}

std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args) {
  Options o;
  std::string listen;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') return std::unexpected("unexpected argument \"" + a + "\"");
    // One or two leading dashes are stripped, so "-listen", "--listen" and "--listen=:80" name the
    // same flag.
    a.erase(0, a[1] == '-' ? 2 : 1);
    std::string value;
    bool hasValue = false;
    if (auto eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
      hasValue = true;
    }
    // Takes the value after '=' when there was one, else consumes the next argument, advancing i
    // so the loop skips it.
    auto need = [&]() -> std::expected<std::string, std::string> {
      if (hasValue) return value;
      if (i + 1 >= args.size()) return std::unexpected("flag needs an argument: -" + a);
      return args[++i];
    };
    auto flag = [&]() -> std::expected<bool, std::string> {
      // A bare boolean flag means true; after '=' only true, 1, false and 0 are accepted.
      if (!hasValue || value == "true" || value == "1") return true;
      if (value == "false" || value == "0") return false;
      return std::unexpected("invalid boolean value \"" + value + "\" for -" + a);
    };
    if (a == "h" || a == "help") {
      o.help = true;
    } else if (a == "trust-proxy") {
      auto v = flag();
      if (!v) return std::unexpected(v.error());
      o.trustProxy = *v;
    } else if (a == "listen" || a == "cert" || a == "key" || a == "manifest" ||
               a == "max-clients" || a == "threads") {
      auto v = need();
      if (!v) return std::unexpected(v.error());
      if (a == "listen") listen = *v;
      else if (a == "cert") o.certFile = *v;
      else if (a == "key") o.keyFile = *v;
      else if (a == "manifest") o.manifestFile = *v;
      else {
        // threads allows 0 (one per core) up to 256; max-clients needs 1 to 100000.
        auto n = a == "threads" ? parseInt(a, *v, 0, 256) : parseInt(a, *v, 1, 100000);
        if (!n) return std::unexpected(n.error());
        (a == "threads" ? o.threads : o.maxClients) = static_cast<int>(*n);
      }
    } else {
      return std::unexpected("flag provided but not defined: -" + a);
    }
  }
  // Help skips the checks below, so -h with -cert but no -key still shows the usage.
  if (o.help) return o;
  if (o.certFile.empty() != o.keyFile.empty())
    return std::unexpected("-cert and -key go together: give both for TLS, or neither for plain HTTP");
  // The default port follows the transport: 8443 with TLS, else 8080, both on every IPv4 address.
  if (listen.empty()) listen = o.tls() ? ":8443" : ":8080";
  auto l = parseListen(listen);
  if (!l) return std::unexpected(l.error());
  o.listenHost = l->first;
  o.listenPort = l->second;
  return o;
}

std::string usageText(const std::string& program) {
  return "Usage of " + program + ":\n" +
         "  quorvel-relay [flags]\n"
         "\n"
         "Relays sealed frames between a Quorvel agent (the host of a room) and its phones,\n"
         "serves the web client at /r/ and /d/, the release manifest and the usage ping.\n"
         "\n"
         "  -listen ADDR       address to listen on, host:port, :port or [v6]:port\n"
         "                     (default :8443 with -cert, else :8080; port 0 picks a free one)\n"
         "  -cert FILE         TLS certificate chain (PEM); with -key serves HTTPS and WSS\n"
         "  -key FILE          TLS private key (PEM)\n"
         "                     without -cert/-key: plain HTTP, for running behind a TLS proxy\n"
         "  -trust-proxy       take the client address from X-Forwarded-For (only behind a\n"
         "                     proxy you run; otherwise clients could claim any address)\n"
         "  -manifest FILE     release manifest served at /api/agent/version\n"
         "                     (default none: that route answers 404)\n"
         "  -max-clients N     clients per room, the host not counted (default 16)\n"
         "  -threads N         I/O threads (default: one per core)\n"
         "  -h, -help          show this text\n";
}

}  // namespace qv::relay
