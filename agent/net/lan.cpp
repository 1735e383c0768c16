/*
 * Starts LAN mode. It picks the LAN address, gets a self-signed certificate covering it and a TLS
 * context from it, prints the link with the key and a QR code, then runs the LanServer. Machine
 * output goes through emit; the text for people appears only outside machine mode.
 */
#include "net/lan.h"

#include <boost/asio/ip/address.hpp>
#include <cstdio>

#include "core/console.h"
#include "core/qr.h"
#include "net/lan_cert.h"
#include "net/lan_server.h"
#include "platform/platform.h"

namespace qv {

std::string lanIP() {
  auto addrs = platform::interfaceAddresses();
  if (!addrs) return "127.0.0.1";
  for (const auto& text : *addrs) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(text, ec);
    if (ec) continue;
    if (a.is_v6()) {
      if (!a.to_v6().is_v4_mapped()) continue;
      a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    }
    if (!a.is_loopback()) return a.to_string();
  }
  return "127.0.0.1";
}

std::expected<void, std::string> runLAN(std::shared_ptr<const Sealer> sealer, const Devices& dev,
                                        const std::string& keyText, int port) {
  const std::string addr = lanIP();

  auto cert = lanCertificate(addr);
  std::shared_ptr<boost::asio::ssl::context> tls;
  if (cert) {
    auto ctx = makeServerTlsContext(*cert);
    if (ctx) tls = *ctx;
    else cert = std::unexpected(ctx.error());
  }
  if (!cert) {
    err("could not create the local certificate: " + cert.error());
    err("LAN mode needs HTTPS for the browser's crypto — use remote mode instead.");
    return std::unexpected(cert.error());
  }

  char link[512];
  std::snprintf(link, sizeof link, "%s://%s:%d/#k=%s", "https", addr.c_str(), port, keyText.c_str());

  emit("mode", "lan");
  if (!machineMode()) {
    out("\n  \x1b[1mLAN mode\x1b[0m — make sure your phone is on the same Wi-Fi.\n"
        "  This computer serves its own certificate, so the browser warns once:\n"
        "  tap \x1b[1mAdvanced → Proceed\x1b[0m. Your input stays end-to-end encrypted either way.\n\n");
  }
  const std::string qrPath = printQR(link);
  emit("url", link);
  if (!qrPath.empty()) emit("qr", qrPath);
  emit("status", "waiting");
  if (!machineMode()) {
    out(std::string("\n  Or open this on your phone:\n  \x1b[36m") + link + "\x1b[0m\n\n");
    out("  Listening on " + addr + ":" + std::to_string(port) + "  ·  press Ctrl-C to stop\n\n");
  }
  logTimeOnly(true);

  LanServer server(std::move(sealer), dev, std::move(tls));
  if (auto r = server.listen(port); !r) return r;
  // serve only returns once the server stops, so the next line is reached only after serving has
  // ended.
  server.serve(2);
  return std::unexpected("lan server stopped");
}

}  // namespace qv
