/*
 * Makes and keeps the LAN server's self-signed certificate. lanCertificate reads the stored PEM
 * pair and reuses it while it has more than a day left and covers the LAN address. Otherwise
 * newLANCertificate builds a fresh pair with makeLANCertificatePem, writes both files and loads
 * the pair from the PEM text in memory. OpenSSL objects are held in unique_ptrs with the Free
 * deleter, so each early return after a failed step releases what was made so far.
 */
#include "net/lan_cert.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <ctime>
#include <optional>

#include "core/identity.h"
#include "platform/platform.h"

namespace qv {

namespace {

// Deleter that calls an OpenSSL free function, letting unique_ptr own OpenSSL objects.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using X509Own = std::unique_ptr<X509, Free<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Free<GENERAL_NAMES, GENERAL_NAMES_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION, X509_EXTENSION_free>>;

// Error text for a failed OpenSSL step: the step's name, then what opensslError reports.
std::unexpected<std::string> fail(std::string_view what) {
  return std::unexpected(std::string(what) + ": " + opensslError("failed"));
}

// An address as its bytes, an IPv4-mapped IPv6 address as its IPv4 bytes, so the two
// forms compare equal.
std::optional<std::vector<unsigned char>> ipBytes(std::string_view text) {
  // Brackets around an address, as in the URL host [::1], are dropped; an address with a zone
  // index after '%' is refused.
  if (text.size() >= 3 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return std::vector<unsigned char>(b.begin(), b.end());
  }
  auto b = a.to_v6().to_bytes();
  return std::vector<unsigned char>(b.begin(), b.end());
}

// Applies the same normalisation to an address stored in a certificate. A 16-byte entry starting
// with ten zero bytes and two 0xff bytes keeps only its last four bytes; anything else is copied
// as it is.
std::vector<unsigned char> normalise(const unsigned char* p, int n) {
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (n == 16 && std::equal(mapped, mapped + 12, p)) return {p + 12, p + 16};
  return {p, p + n};
}

bool addExt(X509* x, int nid, const char* value, X509V3_CTX* ctx) {
  // X509_add_ext stores its own copy of the extension, so ext frees the one made here on every
  // path.
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return ext && X509_add_ext(x, ext.get(), -1) == 1;
}

// Appends one name to the list. DNS names are IA5 strings and IP addresses are raw octets. Before
// GENERAL_NAME_set0_value, both objects are freed here on failure; after it, gn owns s, so freeing
// gn alone is enough.
bool addName(GENERAL_NAMES* names, int type, const unsigned char* data, int len) {
  GENERAL_NAME* gn = GENERAL_NAME_new();
  ASN1_STRING* s = type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
  if (!gn || !s || ASN1_STRING_set(s, data, len) != 1) {
    GENERAL_NAME_free(gn);
    ASN1_STRING_free(s);
    return false;
  }
  GENERAL_NAME_set0_value(gn, type, s);
  if (sk_GENERAL_NAME_push(names, gn) <= 0) {
    GENERAL_NAME_free(gn);
    return false;
  }
  return true;
}

std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The pointer points into the BIO's buffer, so the text is copied while the BIO lives; a
  // negative length gives an empty string.
  return std::string(data, size_t(n > 0 ? n : 0));
}

std::string certName() {
  std::string name = platform::hostName();
  // An empty host name falls back to a fixed name, so the certificate's name is never empty.
  return name.empty() ? "quorvel" : name;
}

}  // namespace

std::expected<LanCertPaths, std::string> lanCertPaths() {
  auto dir = configDir();
  if (!dir) return std::unexpected(dir.error());
  return LanCertPaths{*dir + "/lan-cert.pem", *dir + "/lan-key.pem"};
}

std::vector<std::string> localIPs(const std::string& lanAddr) {
  std::vector<std::string> ips{"127.0.0.1", "::1"};
  // lanAddr is added only when it is an IP address; the two loopback entries come first whatever
  // the interfaces report.
  if (ipBytes(lanAddr)) ips.push_back(lanAddr);
  if (auto addrs = platform::interfaceAddresses()) {
    for (const auto& a : *addrs) {
      boost::system::error_code ec;
      auto ip = boost::asio::ip::make_address(a, ec);
      if (ec || ip.is_loopback()) continue;
      // An IPv4-mapped loopback address is also skipped, which is_loopback on the IPv6 form does
      // not catch.
      if (ip.is_v6() && ip.to_v6().is_v4_mapped() &&
          boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()).is_loopback()) {
        continue;
      }
      ips.push_back(a);
    }
  }
  return ips;
}

bool coversHost(X509* cert, std::string_view host) {
  if (!cert) return false;
  if (auto want = ipBytes(host)) {
    NamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names.get(), i);
      if (gn->type != GEN_IPADD) continue;
      const ASN1_OCTET_STRING* ip = gn->d.iPAddress;
      if (normalise(ASN1_STRING_get0_data(ip), ASN1_STRING_length(ip)) == *want) return true;
    }
    return false;
  }
  std::string name(host);
  // One trailing dot is dropped (box.local. is checked as box.local). The subject is never
  // checked, only the alternative names.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  return X509_check_host(cert, name.data(), name.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                         nullptr) == 1;
}

std::expected<PemPair, std::string> makeLANCertificatePem(
    const std::string& name, const std::vector<std::string>& ips,
    std::chrono::system_clock::time_point notBefore,
    std::chrono::system_clock::time_point notAfter) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail("generating the key");

  X509Own x(X509_new());
  // Version 3 is needed for the extensions added below.
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) return fail("making the certificate");

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail("random serial");
  // The 16 random bytes are read as an unsigned big-endian number, so the serial is never
  // negative.
  BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get()))) {
    return fail("serial number");
  }

  X509_NAME* subject = X509_get_subject_name(x.get());
  const std::string cn = name + " (Quorvel agent)";
  // The issuer is set to the subject just built, which makes the certificate self-signed.
  if (X509_NAME_add_entry_by_NID(subject, NID_organizationName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Quorvel"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), subject) != 1) {
    return fail("certificate name");
  }

  const auto toTime = [](std::chrono::system_clock::time_point t) {
    // Time points are cut to whole seconds since the epoch.
    return std::time_t(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), toTime(notBefore)) ||
      !ASN1_TIME_set(X509_getm_notAfter(x.get()), toTime(notAfter))) {
    return fail("validity");
  }
  // The public key has to be set before the subject key identifier extension below, which is a
  // hash of it.
  if (X509_set_pubkey(x.get(), key.get()) != 1) return fail("public key");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both this certificate, so the extensions resolve against itself.
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  if (!addExt(x.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign", &ctx) ||
      !addExt(x.get(), NID_ext_key_usage, "serverAuth", &ctx) ||
      !addExt(x.get(), NID_basic_constraints, "critical,CA:TRUE", &ctx) ||
      !addExt(x.get(), NID_subject_key_identifier, "hash", &ctx)) {
    return fail("extensions");
  }

  NamesPtr names(sk_GENERAL_NAME_new_null());
  if (!names) return fail("names");
  // The DNS names are localhost, the host name and the host name plus .local. Each entry in ips
  // then follows as 4 or 16 raw bytes, and text that does not parse as an address is skipped.
  for (const std::string& dns : {std::string("localhost"), name, name + ".local"}) {
    if (!addName(names.get(), GEN_DNS, reinterpret_cast<const unsigned char*>(dns.data()),
                 int(dns.size()))) {
      return fail("DNS name");
    }
  }
  for (const auto& ip : ips) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(ip, ec);
    if (ec) continue;
    bool ok = false;
    if (a.is_v4()) {
      auto b = a.to_v4().to_bytes();
      ok = addName(names.get(), GEN_IPADD, b.data(), int(b.size()));
    } else {
      auto b = a.to_v6().to_bytes();
      ok = addName(names.get(), GEN_IPADD, b.data(), int(b.size()));
    }
    if (!ok) return fail("IP address");
  }
  if (X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return fail("subject alternative names");
  }

  // Signing comes last because the signature covers everything set above.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) return fail("signing");

  BioPtr cb(BIO_new(BIO_s_mem()));
  BioPtr kb(BIO_new(BIO_s_mem()));
  if (!cb || !kb || PEM_write_bio_X509(cb.get(), x.get()) != 1) return fail("encoding the certificate");
  // The traditional form of an EC key is SEC 1, "EC PRIVATE KEY".
  if (PEM_write_bio_PrivateKey_traditional(kb.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1) {
    return fail("encoding the key");
  }
  return PemPair{bioText(cb.get()), bioText(kb.get())};
}

std::expected<TlsCertificate, std::string> newLANCertificate(const LanCertPaths& paths,
                                                             const std::string& lanAddr) {
  const auto now = std::chrono::system_clock::now();
  // Valid from an hour ago, so a clock up to an hour behind still accepts it, until 1825 days (24
  // * 1825 hours) from now.
  auto pem = makeLANCertificatePem(certName(), localIPs(lanAddr), now - std::chrono::hours(1),
                                   now + std::chrono::hours(24 * 1825));
  if (!pem) return std::unexpected(pem.error());
  // Unwritable files only cost a new certificate at the next start.
  (void)platform::writeFileAtomic(paths.cert, pem->certPem, 0600);
  (void)platform::writeFileAtomic(paths.key, pem->keyPem, 0600);
  // The pair is loaded from the text in memory rather than the files, so a failed write does not
  // stop this run.
  return loadTlsPair(pem->certPem, pem->keyPem);
}

std::expected<TlsCertificate, std::string> lanCertificate(const std::string& lanAddr) {
  auto paths = lanCertPaths();
  if (!paths) return std::unexpected(paths.error());
  auto certPem = platform::readFile(paths->cert);
  auto keyPem = platform::readFile(paths->key);
  if (certPem && keyPem) {
    if (auto pair = loadTlsPair(*certPem, *keyPem)) {
      // The pair is reused only if notAfter is later than a day from now and it covers lanAddr;
      // any read, parse or check failure makes a new pair.
      std::time_t dayAhead = std::time(nullptr) + 24 * 3600;
      if (X509_cmp_time(X509_get0_notAfter(pair->leaf.get()), &dayAhead) > 0 &&
          coversHost(pair->leaf.get(), lanAddr)) {
        return pair;
      }
    }
  }
  return newLANCertificate(*paths, lanAddr);
}

}  // namespace qv
