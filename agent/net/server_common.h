// TLS pieces shared by the agent's LAN server and the relay service.
#pragma once

#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

using X509Ptr = std::shared_ptr<X509>;

// A certificate chain with its private key, as PEM texts, checked to belong together.
struct TlsCertificate {
  std::string certPem;  // the chain, leaf first
  std::string keyPem;
  X509Ptr leaf;         // the parsed first certificate
};

// Both PEM texts must decode and the key must belong to the first certificate.
std::expected<TlsCertificate, std::string> loadTlsPair(std::string_view certPem,
                                                       std::string_view keyPem);

// A server context speaking TLS 1.2 or later with the certificate.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> makeServerTlsContext(
    const TlsCertificate& cert);

// The text of the last OpenSSL error (and clears the queue), or fallback.
std::string opensslError(std::string_view fallback);

}  // namespace qv
