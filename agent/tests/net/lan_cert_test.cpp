// The LAN certificate: its fields, where it is stored and when it is reused.
#include "net/lan_cert.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class LanCertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-lancert-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) oldXdg = old;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    if (oldXdg) setenv("XDG_CONFIG_HOME", oldXdg->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  }
  LanCertPaths paths() {
    auto p = lanCertPaths();
    EXPECT_TRUE(p) << p.error();
    return *p;
  }
  // Stores a pair for 127.0.0.1 that expires after `left`.
  void storeExpiring(hours left) {
    auto now = system_clock::now();
    auto pem = makeLANCertificatePem("testpc", {"127.0.0.1", "::1"}, now - hours(1), now + left);
    ASSERT_TRUE(pem) << pem.error();
    write(paths().cert, pem->certPem);
    write(paths().key, pem->keyPem);
  }

  std::string dir;
  std::optional<std::string> oldXdg;
};

std::string runOpenSSLText(const std::string& certPath) {
  std::string cmd = "openssl x509 -noout -text -in '" + certPath + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

TEST_F(LanCertTest, NewCertificateCarriesTheAgreedFields) {
  const auto before = system_clock::now();
  auto cert = lanCertificate("192.168.77.5");
  ASSERT_TRUE(cert) << cert.error();
  const std::string name = platform::hostName().empty() ? "quorvel" : platform::hostName();

  const auto p = paths();
  EXPECT_EQ(p.cert, dir + "/quorvel/lan-cert.pem");
  EXPECT_EQ(p.key, dir + "/quorvel/lan-key.pem");
  struct stat st{};
  ASSERT_EQ(stat(p.cert.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(p.key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(p.cert), cert->certPem);
  EXPECT_TRUE(read(p.key).starts_with("-----BEGIN EC PRIVATE KEY-----\n")) << read(p.key);

  const std::string text = runOpenSSLText(p.cert);
  for (const std::string& want : {
           "Subject: O = Quorvel, CN = " + name + " (Quorvel agent)\n",
           "Issuer: O = Quorvel, CN = " + name + " (Quorvel agent)\n",
           std::string("ASN1 OID: prime256v1"),
           std::string("Signature Algorithm: ecdsa-with-SHA256"),
           std::string("X509v3 Key Usage: critical\n                Digital Signature, Key "
                       "Encipherment, Certificate Sign\n"),
           std::string("X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"),
           std::string("X509v3 Basic Constraints: critical\n                CA:TRUE\n"),
           "DNS:localhost, DNS:" + name + ", DNS:" + name + ".local, IP Address:127.0.0.1, IP "
           "Address:0:0:0:0:0:0:0:1, IP Address:192.168.77.5",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << "missing: " << want << "\n" << text;
  }
  EXPECT_EQ(text.find("pathlen"), std::string::npos);

  // Validity: one hour back, 1825 days ahead.
  X509* x = cert->leaf.get();
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
  EXPECT_EQ(int64_t(days) * 86400 + secs, 1825LL * 86400 + 3600);
  std::time_t lo = system_clock::to_time_t(before) - 3600 - 2;
  EXPECT_GT(X509_cmp_time(X509_get0_notBefore(x), &lo), 0);
  // The serial is a positive number of at most 128 bits.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);
}

TEST_F(LanCertTest, IPListStartsWithLoopbacksThenTheLANAddress) {
  auto ips = localIPs("192.168.77.5");
  ASSERT_GE(ips.size(), 3u);
  EXPECT_EQ(ips[0], "127.0.0.1");
  EXPECT_EQ(ips[1], "::1");
  EXPECT_EQ(ips[2], "192.168.77.5");
  for (size_t i = 3; i < ips.size(); ++i) {
    EXPECT_NE(ips[i], "127.0.0.1");
    EXPECT_NE(ips[i], "::1");
  }
  auto noAddr = localIPs("not-an-address");
  ASSERT_GE(noAddr.size(), 2u);
  EXPECT_NE(noAddr.size() > 2 ? noAddr[2] : "", "not-an-address");
}

TEST_F(LanCertTest, StoredPairIsReusedWhileGood) {
  auto first = lanCertificate("127.0.0.1");
  ASSERT_TRUE(first) << first.error();
  auto second = lanCertificate("127.0.0.1");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->certPem, second->certPem);
  EXPECT_EQ(read(paths().cert), first->certPem);
}

TEST_F(LanCertTest, ReplacedWithADayLeftOrLess) {
  struct Case {
    int hoursLeft;
    bool kept;
  } cases[] = {{25, true}, {23, false}, {-1, false}};
  for (const auto& c : cases) {
    storeExpiring(hours(c.hoursLeft));
    const std::string stored = read(paths().cert);
    auto cert = lanCertificate("127.0.0.1");
    ASSERT_TRUE(cert) << cert.error();
    EXPECT_EQ(cert->certPem == stored, c.kept) << c.hoursLeft << " hours left";
    EXPECT_EQ(read(paths().cert), cert->certPem);
  }
}

TEST_F(LanCertTest, BrokenOrForeignFilesLeadToANewPair) {
  auto good = lanCertificate("127.0.0.1");
  ASSERT_TRUE(good);
  auto now = system_clock::now();
  auto other = makeLANCertificatePem("other", {"127.0.0.1"}, now, now + hours(48));
  ASSERT_TRUE(other);

  // The key of another certificate.
  write(paths().key, other->keyPem);
  auto a = lanCertificate("127.0.0.1");
  ASSERT_TRUE(a) << a.error();
  EXPECT_NE(a->certPem, good->certPem);
  EXPECT_NE(a->keyPem, other->keyPem);

  // Key file missing.
  fs::remove(paths().key);
  auto b = lanCertificate("127.0.0.1");
  ASSERT_TRUE(b);
  EXPECT_NE(b->certPem, a->certPem);
  EXPECT_TRUE(fs::exists(paths().key));

  // Garbage certificate.
  write(paths().cert, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  auto c = lanCertificate("127.0.0.1");
  ASSERT_TRUE(c);
  EXPECT_NE(c->certPem, b->certPem);

  // A LAN address the stored certificate does not cover (a documentation address no
  // interface has).
  auto d = lanCertificate("203.0.113.77");
  ASSERT_TRUE(d);
  EXPECT_NE(d->certPem, c->certPem);
  EXPECT_TRUE(coversHost(d->leaf.get(), "203.0.113.77"));
}

TEST_F(LanCertTest, UnwritableFilesStillGiveACertificateForThisRun) {
  const auto p = paths();
  // Folders in the files' places make both writes fail, also for root.
  fs::create_directories(p.cert);
  fs::create_directories(p.key);
  auto cert = newLANCertificate(p, "127.0.0.1");
  ASSERT_TRUE(cert) << cert.error();
  EXPECT_TRUE(coversHost(cert->leaf.get(), "127.0.0.1"));
  EXPECT_TRUE(fs::is_directory(p.cert));
}

TEST(CoversHost, AddressesAndNames) {
  auto now = system_clock::now();
  auto pem = makeLANCertificatePem("MyPC", {"127.0.0.1", "::1", "192.168.1.5", "fe80::1"}, now,
                                   now + hours(48));
  ASSERT_TRUE(pem) << pem.error();
  auto cert = loadTlsPair(pem->certPem, pem->keyPem);
  ASSERT_TRUE(cert) << cert.error();
  struct Case {
    const char* host;
    bool covered;
  } cases[] = {
      {"192.168.1.5", true},  {"::ffff:192.168.1.5", true}, {"::ffff:127.0.0.1", true},
      {"::1", true},          {"[::1]", true},              {"fe80::1", true},
      {"10.0.0.1", false},    {"::2", false},               {"localhost", true},
      {"mypc", true},         {"MYPC.local", true},         {"mypc.local.", true},
      {"other", false},       {"x.mypc.local", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(coversHost(cert->leaf.get(), c.host), c.covered) << c.host;
}

}  // namespace
}  // namespace qv
