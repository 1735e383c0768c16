#include "net/server_common.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace qv {

namespace ssl = boost::asio::ssl;

std::string opensslError(std::string_view fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::expected<TlsCertificate, std::string> loadTlsPair(std::string_view certPem,
                                                       std::string_view keyPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_mem_buf(certPem.data(), int(certPem.size())),
                                               &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())),
                                               &BIO_free);
  if (!cb || !kb) return std::unexpected(opensslError("out of memory"));
  X509Ptr leaf(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!leaf) return std::unexpected("certificate: " + opensslError("no certificate in PEM"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) return std::unexpected("private key: " + opensslError("no private key in PEM"));
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return std::unexpected("private key does not match the certificate");
  }
  return TlsCertificate{std::string(certPem), std::string(keyPem), std::move(leaf)};
}

std::expected<std::shared_ptr<ssl::context>, std::string> makeServerTlsContext(
    const TlsCertificate& cert) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* raw = ctx->native_handle();
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::single_dh_use);
  boost::system::error_code ec;
  ctx->use_certificate_chain(boost::asio::buffer(cert.certPem.data(), cert.certPem.size()), ec);
  if (ec) return std::unexpected("certificate: " + ec.message());
  ctx->use_private_key(boost::asio::buffer(cert.keyPem.data(), cert.keyPem.size()),
                       ssl::context::pem, ec);
  if (ec) return std::unexpected("private key: " + ec.message());
  return ctx;
}

}  // namespace qv
