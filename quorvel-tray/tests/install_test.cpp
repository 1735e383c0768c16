/*
 * Tests InstallAgent against a fake HTTP client that serves canned routes and a temporary folder.
 * It also covers the SHA-256 digests, manifest decoding and the way UpdateAgent output becomes
 * balloon text. The fixture publishes a manifest and a payload, then checks the requests made, the
 * files left on disk and the error strings returned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "i18n.h"
#include "install.h"
#include "sha256.h"

using namespace qv::tray;
namespace fs = std::filesystem;

namespace {

// Serves a string in chunks no larger than the caller's buffer. When failAtEnd is set, it returns
// -1 after the whole body instead of 0, so a read error can be tested after a complete payload.
class StringBody : public HttpBody {
public:
    StringBody(std::string s, bool failAtEnd) : s_(std::move(s)), fail_(failAtEnd) {}
    long read(char* buf, size_t n) override {
        if (pos_ >= s_.size()) return fail_ ? -1 : 0;
        size_t k = std::min(n, s_.size() - pos_);
        std::copy_n(s_.data() + pos_, k, buf);
        pos_ += k;
        return static_cast<long>(k);
    }
    std::string error() override { return "connection reset"; }

private:
    std::string s_;
    size_t pos_ = 0;
    bool fail_;
};

struct Route {
    int status = 200;
    std::string statusText = "200 OK";
    std::string body;
    bool failAtEnd = false;
};

// Records every requested URL with its timeout. A URL without a route fails the way an unknown
// host does.
class FakeHttp : public HttpClient {
public:
    std::map<std::string, Route> routes;
    std::vector<std::pair<std::string, int>> calls;
    std::expected<HttpResponse, std::string> get(const std::string& url, int timeout) override {
        calls.emplace_back(url, timeout);
        auto it = routes.find(url);
        if (it == routes.end()) return std::unexpected("dial tcp: no such host");
        HttpResponse r;
        r.status = it->second.status;
        r.statusText = it->second.statusText;
        // Each call gets a fresh body, so repeated installs read the payload from its start.
        r.body = std::make_unique<StringBody>(it->second.body, it->second.failAtEnd);
        return r;
    }
};

std::string sha(const std::string& s) {
    Sha256 h;
    h.update(s.data(), s.size());
    return h.hex();
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed and the test name keep folders apart between tests and runs. The folder is
        // removed before and after each test, so leftover files can't mask a failure.
        dir = fs::temp_directory_path() / ("qv-install-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // The manifest also lists a linux-amd64 asset, so the code under test must pick windows-amd64,
    // whose URL serves the payload.
    void publish(const std::string& digest, const std::string& payload) {
        http.routes["https://relay.test/api/agent/version"].body =
            R"({"version":"1.7.1","assets":{"linux-amd64":{"url":"https://dl.test/l"},)"
            R"("windows-amd64":{"file":"quorvel-agent.exe","sha256":")" + digest + R"(","url":"https://dl.test/w"}}})";
        http.routes["https://dl.test/w"].body = payload;
    }
    std::string folder() { return (dir / "Quorvel").string(); }
    FakeHttp http;
    fs::path dir;
};

}  // namespace

// The expected digests are fixed reference values. The empty input checks padding alone, and 1000
// bytes spans several 64-byte blocks.
TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST_F(InstallTest, ChecksumIgnoresLetterCase) {
    // An upper-case digest for a 100000-byte payload must still match the lower-case hex that
    // Sha256 produces.
    const std::string payload(100000, 'Z');
    std::string upper = sha(payload);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publish(upper, payload);
    auto path = InstallAgent(http, "relay.test", folder());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(*path), dir / "Quorvel" / "quorvel-agent.exe");
    std::ifstream in(*path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, payload);
    // A successful install leaves no ".new" file next to the agent.
    EXPECT_FALSE(fs::exists(dir / "Quorvel" / "quorvel-agent.exe.new"));
    ASSERT_EQ(http.calls.size(), 2u);
    // The manifest is requested first with timeout 20, then the download with timeout 300.
    EXPECT_EQ(http.calls[0].second, 20);
    EXPECT_EQ(http.calls[1].second, 300);
}

// A failed checksum must leave the existing agent untouched and remove the partly written file.
TEST_F(InstallTest, MismatchLeavesNoFileAndKeepsOldAgent) {
    fs::create_directories(dir / "Quorvel");
    std::ofstream(dir / "Quorvel" / "quorvel-agent.exe") << "old";
    publish(sha("something else"), "payload");
    auto r = InstallAgent(http, "relay.test", folder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "checksum mismatch");
    EXPECT_FALSE(fs::exists(dir / "Quorvel" / "quorvel-agent.exe.new"));
    std::ifstream in(dir / "Quorvel" / "quorvel-agent.exe");
    std::string old;
    in >> old;
    EXPECT_EQ(old, "old");
}

// The steps share one fixture: a 404 reports its status text, a body failing at its end reports
// the body's error, empty assets report the missing platform, and an HTML 500 or an unknown host
// only has to fail.
TEST_F(InstallTest, FailurePaths) {
    publish(sha("x"), "x");
    http.routes["https://dl.test/w"].status = 404;
    http.routes["https://dl.test/w"].statusText = "404 Not Found";
    auto r = InstallAgent(http, "relay.test", folder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "download failed: 404 Not Found");

    // Route{} also clears the body, so the route is published again before failAtEnd is set.
    http.routes["https://dl.test/w"] = Route{};
    publish(sha("x"), "x");
    http.routes["https://dl.test/w"].failAtEnd = true;
    r = InstallAgent(http, "relay.test", folder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "connection reset");
    EXPECT_FALSE(fs::exists(dir / "Quorvel" / "quorvel-agent.exe.new"));

    http.routes["https://relay.test/api/agent/version"].body = R"({"version":"1.7.1","assets":{}})";
    r = InstallAgent(http, "relay.test", folder());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no build for windows-amd64");

    http.routes["https://relay.test/api/agent/version"] = Route{500, "500", "<html>oops", false};
    EXPECT_FALSE(InstallAgent(http, "relay.test", folder()));
    EXPECT_FALSE(InstallAgent(http, "unreachable.test", folder()));
}

TEST(Manifest, Decoding) {
    auto m = parseManifest(R"(  {"version":"2.0.0","extra":[1,{"a":null},true],"assets":{"windows-amd64":
        {"file":"f.exe","sha256":"AB","url":"https:\/\/x\u002Fy","size":12}}} trailing garbage)");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->Version, "2.0.0");
    EXPECT_EQ(m->Assets.at("windows-amd64").URL, "https://x/y");
    EXPECT_EQ(m->Assets.at("windows-amd64").Sha256, "AB");
    EXPECT_FALSE(parseManifest(""));
    EXPECT_FALSE(parseManifest("[1,2]"));
    EXPECT_FALSE(parseManifest(R"({"version":1})"));
    EXPECT_FALSE(parseManifest(R"({"version":"1")"));
    auto empty = parseManifest("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Assets.empty());
}

namespace {
// Never launches anything; capture records its arguments and returns whatever result holds.
class CannedHost : public ProcessHost {
public:
    CaptureResult result;
    std::vector<std::string> lastArgs;
    std::expected<std::shared_ptr<ChildProcess>, std::string> launch(const std::string&,
                                                                     const std::vector<std::string>&) override {
        return std::unexpected(std::string("unused"));
    }
    CaptureResult capture(const std::string&, const std::vector<std::string>& args) override {
        lastArgs = args;
        return result;
    }
};
}  // namespace

TEST(Update, BalloonText) {
    setLang("en");
    CannedHost host;
    // On success the balloon shows only the first output line, with its leading spaces removed.
    host.result = {"  checking relay.test for updates…\n  already up to date\n", 0, ""};
    auto r = UpdateAgent(host, "C:\\agent.exe");
    EXPECT_EQ(host.lastArgs, std::vector<std::string>{"-update"});
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(updateBalloon(r), "checking relay.test for updates…");
    // A non-zero exit sets error, and the balloon then shows the whole trimmed output.
    host.result = {"  checking x\nupdate failed: boom\n", 1, ""};
    r = UpdateAgent(host, "C:\\agent.exe");
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(updateBalloon(r), "checking x\nupdate failed: boom");
    // Empty output falls back to a translated up-to-date text, and a start error falls back to the
    // failure text.
    host.result = {"", 0, ""};
    EXPECT_EQ(updateBalloon(UpdateAgent(host, "a")), "The agent is up to date.");
    host.result = {"", 0, "file not found"};
    EXPECT_EQ(updateBalloon(UpdateAgent(host, "a")), "Could not update the agent.");
    EXPECT_EQ(UpdateAgent(host, "").error, "no agent");
    // firstLine trims surrounding spaces and stops at "\r\n".
    EXPECT_EQ(firstLine("  one \r\ntwo"), "one");
    EXPECT_EQ(firstLine("single"), "single");
    // An empty base folder gives the bare folder name without a separator.
    EXPECT_EQ(installFolder(""), "Quorvel");
    EXPECT_EQ(installFolder("C:\\Users\\a\\AppData\\Local"), "C:\\Users\\a\\AppData\\Local\\Quorvel");
}
