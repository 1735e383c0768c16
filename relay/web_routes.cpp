/*
 * Routes the relay's web-client paths. serveWeb decodes the request path and returns nullopt for
 * any path outside its prefixes, so other handlers can try it. Otherwise it redirects a
 * non-canonical path to its cleaned form, serves the room pages, the service worker and the
 * manifest from embedded files, and serves the /app/ and /desk/ trees through the static mounts.
 * Anything else under its prefixes gets a 404.
 */
#include "web_routes.h"

#include <array>

#include "net/static_files.h"

namespace qv::relay {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
// Pairs each URL prefix with an embedded directory; /app/ uses the empty string.
constexpr std::array<StaticMount, 2> kMounts{{{"/app/", ""}, {"/desk/", "desk"}}};

// "/r/" or "/d/" followed by one path segment.
bool oneSegmentBelow(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  // For example, "/r/ABC234" passes, while "/r/" (empty rest) and "/r/ABC234/more" (a second
  // slash) fail.
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

}  // namespace

std::optional<boost::beast::http::message_generator> serveWeb(const HttpRequest& req,
                                                              std::string_view) {
  auto decoded = requestPath(req);
  if (!decoded) return std::nullopt;
  const std::string& path = *decoded;
  bool ours = path == "/r" || path.starts_with("/r/") || path.starts_with("/d/") ||
              path == "/sw.js" || path == "/app.webmanifest" || path == "/app" ||
              path.starts_with("/app/") || path == "/desk" || path.starts_with("/desk/");
  if (!ours) return std::nullopt;
  // The redirect happens before any route check, so the checks below only ever see clean paths.
  if (std::string clean = cleanPath(path); clean != path)
    return boost::beast::http::message_generator(redirectTo(req, escapePath(clean)));
  auto answer = [](HttpResponse r) { return boost::beast::http::message_generator(std::move(r)); };
  if (path == "/r" || path == "/r/" || oneSegmentBelow(path, "/r/"))
    return answer(serveEmbed(req, "index.html", kHtml));
  if (oneSegmentBelow(path, "/d/")) return answer(serveEmbed(req, "desk/index.html", kHtml));
  if (path == "/sw.js") {
    static constexpr std::pair<std::string_view, std::string_view> swHeaders[] = {
        {"Service-Worker-Allowed", "/"}};
    return answer(serveEmbed(req, "sw.js", "text/javascript; charset=utf-8", swHeaders));
  }
  if (path == "/app.webmanifest")
    return answer(serveEmbed(req, "app.webmanifest", "application/manifest+json; charset=utf-8"));
  if (auto res = serveMounted(req, kMounts, path)) return answer(std::move(*res));
  return answer(notFound(req));
}

}  // namespace qv::relay
