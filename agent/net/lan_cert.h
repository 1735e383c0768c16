// The LAN server's self-signed certificate: made once, stored beside the identity as
// "lan-cert.pem" and "lan-key.pem", reused while it covers the LAN address and has more
// than a day left.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "net/server_common.h"

namespace qv {

struct LanCertPaths {
  std::string cert;
  std::string key;
};

// The two file paths in the configuration folder, creating the folder.
std::expected<LanCertPaths, std::string> lanCertPaths();
// The stored pair when it is still good for lanAddr, else a new one.
std::expected<TlsCertificate, std::string> lanCertificate(const std::string& lanAddr);
// True when the certificate is good for host (an IP address or a DNS name).
bool coversHost(X509* cert, std::string_view host);
// Makes, stores (a failed write is ignored) and loads a new pair.
std::expected<TlsCertificate, std::string> newLANCertificate(const LanCertPaths& paths,
                                                             const std::string& lanAddr);
// 127.0.0.1, ::1, lanAddr when it is an IP address, then every non-loopback interface
// address in the system's order.
std::vector<std::string> localIPs(const std::string& lanAddr);

// The PEM texts of a new self-signed certificate for name and ips with the given
// validity; newLANCertificate's builder, open to tests that need other validities.
struct PemPair {
  std::string certPem;
  std::string keyPem;
};
std::expected<PemPair, std::string> makeLANCertificatePem(
    const std::string& name, const std::vector<std::string>& ips,
    std::chrono::system_clock::time_point notBefore,
    std::chrono::system_clock::time_point notAfter);

}  // namespace qv
