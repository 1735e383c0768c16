/*
 * Builds the client side of outbound TLS and sets up each connection's peer check.
 * makeClientTlsContext yields a context that connections can share. Each connection's SSL object
 * then needs setTlsPeerName before its handshake, given the host part that splitHostPort takes
 * from the dialled "host:port".
 */
#include "net/tls_client.h"

#include "net/server_common.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace qv {

namespace ssl = boost::asio::ssl;

std::expected<std::shared_ptr<ssl::context>, std::string> makeClientTlsContext() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* c = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1)
    return std::unexpected(opensslError("cannot set the TLS version"));
  if (SSL_CTX_set_default_verify_paths(c) != 1)
    return std::unexpected(opensslError("cannot load the system trust store"));
  // With SSL_VERIFY_PEER and no callback, a handshake whose certificate chain does not verify
  // against the loaded store fails.
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

std::expected<void, std::string> setTlsPeerName(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  // Only a bare IPv4 or IPv6 literal parses here; splitHostPort already strips the brackets.
  boost::asio::ip::make_address(host, ec);
  if (!ec) {
    // An address literal: no SNI (RFC 6066 forbids it); the certificate must list the IP.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      return std::unexpected(opensslError("bad address " + host));
    return {};
  }
  // SNI only tells the server which certificate to present; SSL_set1_host below is what makes
  // verification reject a certificate for another name.
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
    return std::unexpected(opensslError("cannot set the server name " + host));
  if (SSL_set1_host(ssl, host.c_str()) != 1)
    return std::unexpected(opensslError("cannot set the host name check for " + host));
  return {};
}

std::pair<std::string, std::string> splitHostPort(std::string_view hp,
                                                  std::string_view defaultPort) {
  if (!hp.empty() && hp.front() == '[') {
    auto close = hp.find(']');
    if (close != std::string_view::npos) {
      std::string host(hp.substr(1, close - 1));
      std::string_view rest = hp.substr(close + 1);
      // "[::1]:8443" gives "::1" and "8443"; "[::1]" or "[::1]:" keep the default port.
      if (rest.size() > 1 && rest.front() == ':') return {host, std::string(rest.substr(1))};
      return {host, std::string(defaultPort)};
    }
  }
  auto colon = hp.rfind(':');
  // More than one colon without brackets: a bare IPv6 address.
  if (colon != std::string_view::npos && hp.find(':') == colon && colon + 1 < hp.size())
    return {std::string(hp.substr(0, colon)), std::string(hp.substr(colon + 1))};
  // "host:" with nothing after the colon falls back to the default port.
  if (colon != std::string_view::npos && hp.find(':') == colon)
    return {std::string(hp.substr(0, colon)), std::string(defaultPort)};
  // No colon at all, or several unbracketed ones as in "fe80::1", leaves the whole text as the
  // host.
  return {std::string(hp), std::string(defaultPort)};
}

}  // namespace qv
