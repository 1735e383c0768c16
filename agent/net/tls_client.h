// Outbound TLS: every HTTPS or WSS peer is checked against the system's trust store
// (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR) and against the
// host name or IP address that was dialled.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// A client context: TLS 1.2 or later, peer verification on, system trust store loaded.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> makeClientTlsContext();

// Sets what the peer's certificate must name: an IP address literal is matched against
// the certificate's IP entries; a name is sent as SNI and matched against its DNS names.
std::expected<void, std::string> setTlsPeerName(SSL* ssl, const std::string& host);

// "host", "host:port", "[v6]" or "[v6]:port" → host (without brackets) and port.
std::pair<std::string, std::string> splitHostPort(std::string_view hostport,
                                                  std::string_view defaultPort);

}  // namespace qv
