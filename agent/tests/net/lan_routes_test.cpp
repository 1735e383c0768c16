// The LAN server's HTTP routes and static-file rules, answered without a network.
#include "net/lan_routes.h"

#include <gtest/gtest.h>

#include "net/web_tree.h"

namespace qv {
namespace {

namespace http = boost::beast::http;

// Builds an HTTP/1.1 request (version 11) with a fixed Host header. Origin checks and redirects
// can then be compared against a known host. The verb defaults to GET.
HttpRequest get(std::string_view target, http::verb verb = http::verb::get) {
  HttpRequest req{verb, target, 11};
  req.set(http::field::host, "192.168.1.5:9783");
  return req;
}

// Parses the target with requestPath and routes the result with lanRoute. A target that
// requestPath rejects fails the test but is still routed as "/", so the expectations that follow
// report their own mismatches.
HttpResponse route(const HttpRequest& req) {
  auto path = requestPath(req);
  EXPECT_TRUE(path) << req.target();
  return lanRoute(req, path.value_or("/"));
}

// Gives "" when the header is absent, so tests assert absence by comparing with the empty string.
std::string header(const HttpResponse& res, std::string_view name) {
  auto it = res.find(name);
  return it == res.end() ? "" : std::string(it->value());
}

// A missing embedded file fails the test and yields "". The comparison that follows then fails
// too, instead of dereferencing null.
std::string embedded(std::string_view rel) {
  auto* f = findEmbedded(rel);
  EXPECT_TRUE(f) << rel;
  return f ? std::string(f->data) : "";
}

// Each target must answer 200 with the listed Content-Type and exactly the embedded bytes. Both
// "/" and "/app/" serve index.html, and "/d" serves desk/index.html. A query string such as
// "?v=11" is ignored. "%6a" is percent-decoded to 'j' before lookup, so "/app/%6as/conn.js"
// reaches js/conn.js.
TEST(LanRoutes, PagesAndFilesOfTheTree) {
  struct Case {
    const char* target;
    const char* file;
    const char* type;
  } cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/d", "desk/index.html", "text/html; charset=utf-8"},
      {"/d/", "desk/index.html", "text/html; charset=utf-8"},
      {"/app/", "index.html", "text/html; charset=utf-8"},
      {"/desk/", "desk/index.html", "text/html; charset=utf-8"},
      {"/app/js/conn.js", "js/conn.js", "text/javascript; charset=utf-8"},
      {"/app/css/client.css?v=11", "css/client.css", "text/css; charset=utf-8"},
      {"/app/icons/icon-192.png", "icons/icon-192.png", "image/png"},
      {"/sw.js", "sw.js", "text/javascript; charset=utf-8"},
      {"/app.webmanifest", "app.webmanifest", "application/manifest+json; charset=utf-8"},
      {"/app/%6as/conn.js", "js/conn.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto res = route(get(c.target));
    EXPECT_EQ(res.result(), http::status::ok) << c.target;
    EXPECT_EQ(header(res, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(res.body(), embedded(c.file)) << c.target;
  }
  // Only the root-level worker script carries Service-Worker-Allowed "/"; the same file under
  // /app/ has no such header.
  EXPECT_EQ(header(route(get("/sw.js")), "Service-Worker-Allowed"), "/");
  EXPECT_EQ(header(route(get("/app/sw.js")), "Service-Worker-Allowed"), "");
}

// Each target answers 301 with the listed Location. An explicit index.html goes to its folder. A
// folder without a trailing slash gains one and keeps its query, as "/app?x=1" shows. A file with
// a trailing slash loses it. ".." and doubled slashes are collapsed to the clean path rather than
// served.
TEST(LanRoutes, Redirects) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/app/index.html", "/app/"},
      {"/desk/index.html", "/desk/"},
      {"/app", "/app/"},
      {"/desk", "/desk/"},
      {"/app?x=1", "/app/?x=1"},
      {"/app/js", "/app/js/"},
      {"/app/js/conn.js/", "/app/js/conn.js"},
      {"/app/../sw.js", "/sw.js"},
      {"//app//js/conn.js", "/app/js/conn.js"},
  };
  for (const auto& c : cases) {
    auto res = route(get(c.target));
    EXPECT_EQ(res.result(), http::status::moved_permanently) << c.target;
    EXPECT_EQ(header(res, "Location"), c.location) << c.target;
  }
}

// Unknown paths, files missing from a tree and near-miss names such as "/deskx" or "/sw.js/x" all
// get the same plain-text 404. Root "/index.html" is a 404, unlike "/app/index.html", which
// redirects.
TEST(LanRoutes, MissingAnswers404) {
  for (const char* target : {"/d/ABCDEF", "/d/x/y", "/nope", "/app/nope.js", "/desk/js/none.js",
                             "/ws/", "/index.html", "/sw.js/x", "/deskx", "/app.webmanifestx"}) {
    auto res = route(get(target));
    EXPECT_EQ(res.result(), http::status::not_found) << target;
    EXPECT_EQ(res.body(), "404 page not found") << target;
    EXPECT_EQ(header(res, "Content-Type"), "text/plain; charset=utf-8") << target;
  }
}

// "/app/js/" has no index file, so it answers a generated HTML listing with relative links.
// "/desk/" has an index, so its body is that file.
TEST(LanRoutes, FolderWithoutIndexIsListed) {
  auto res = route(get("/app/js/"));
  ASSERT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(header(res, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res.body().find("<a href=\"conn.js\">conn.js</a>"), std::string::npos) << res.body();
  auto root = route(get("/desk/"));
  EXPECT_EQ(root.body(), embedded("desk/index.html"));  // a folder with an index shows it
}

TEST(LanRoutes, ByteRanges) {
  const std::string whole = embedded("js/conn.js");
  // The cases take 10 bytes from the start and 5 from the end, so the file must be longer than
  // that.
  ASSERT_GT(whole.size(), 20u);
  struct Case {
    const char* range;
    http::status status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"bytes=0-9", http::status::partial_content, whole.substr(0, 10),
       "bytes 0-9/" + std::to_string(whole.size())},
      {"bytes=10-", http::status::partial_content, whole.substr(10),
       "bytes 10-" + std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size())},
      {"bytes=-5", http::status::partial_content, whole.substr(whole.size() - 5),
       "bytes " + std::to_string(whole.size() - 5) + "-" + std::to_string(whole.size() - 1) + "/" +
           std::to_string(whole.size())},
      {"bytes=5-100000000", http::status::partial_content, whole.substr(5),
       "bytes 5-" + std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size())},
      {"bytes=100000000-", http::status::range_not_satisfiable, "invalid range: failed to overlap",
       "bytes */" + std::to_string(whole.size())},
      {"bytes=0-1,4-5", http::status::ok, whole, ""},
      {"items=0-1", http::status::ok, whole, ""},
  };
  for (const auto& c : cases) {
    auto req = get("/app/js/conn.js");
    req.set(http::field::range, c.range);
    auto res = route(req);
    EXPECT_EQ(res.result(), c.status) << c.range;
    EXPECT_EQ(res.body(), c.body) << c.range;
    EXPECT_EQ(header(res, "Content-Range"), c.contentRange) << c.range;
  }
}

// HEAD answers as GET would, with an empty body, but Content-Length still gives the full file
// size.
TEST(LanRoutes, HeadCarriesLengthWithoutBody) {
  auto res = route(get("/app/js/conn.js", http::verb::head));
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_TRUE(res.body().empty());
  EXPECT_EQ(header(res, "Content-Length"), std::to_string(embedded("js/conn.js").size()));
}

// A request without Origin is accepted. Otherwise the origin's host and port must equal the Host
// header, compared without regard to case. A different port, a missing port, the literal "null"
// and an empty value are all refused.
TEST(LanRoutes, OriginMustNameTheRequestHost) {
  struct Case {
    const char* origin;  // null: no Origin header
    const char* host;
    bool allowed;
  } cases[] = {
      {nullptr, "192.168.1.5:9783", true},
      {"https://192.168.1.5:9783", "192.168.1.5:9783", true},
      {"https://MyPC.local:9783", "mypc.LOCAL:9783", true},
      {"https://evil.example", "192.168.1.5:9783", false},
      {"https://192.168.1.5:9784", "192.168.1.5:9783", false},
      {"https://192.168.1.5", "192.168.1.5:9783", false},
      {"null", "192.168.1.5:9783", false},
      {"", "192.168.1.5:9783", false},
  };
  for (const auto& c : cases) {
    HttpRequest req{http::verb::get, "/ws", 11};
    req.set(http::field::host, c.host);
    if (c.origin) req.set(http::field::origin, c.origin);
    EXPECT_EQ(originAllowed(req), c.allowed) << (c.origin ? c.origin : "(none)");
  }
}

// Strictly increasing paths prove the list is sorted with no duplicates. A folder is not a file:
// "desk" is a directory but not an embedded file. "" is the root directory. A mere prefix such as
// "des" is neither. Root listings name folders with a trailing slash.
TEST(WebTree, EmbedsTheWholeFolderSorted) {
  auto files = embeddedFiles();
  ASSERT_FALSE(files.empty());
  for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
  EXPECT_TRUE(findEmbedded("desk/index.html"));
  EXPECT_FALSE(findEmbedded("desk"));
  EXPECT_TRUE(isEmbeddedDir("desk"));
  EXPECT_TRUE(isEmbeddedDir(""));
  EXPECT_FALSE(isEmbeddedDir("des"));
  auto root = listEmbeddedDir("");
  EXPECT_NE(std::find(root.begin(), root.end(), "desk/"), root.end());
  EXPECT_NE(std::find(root.begin(), root.end(), "index.html"), root.end());
}

}  // namespace
}  // namespace qv
