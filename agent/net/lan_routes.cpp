/*
 * Routes the LAN server's plain HTTP requests to embedded files and checks the Origin of websocket
 * upgrades. Each path is first compared with its cleanPath form. Fixed paths map to single
 * embedded files, and any other path is tried against the mounts before a 404.
 */
#include "net/lan_routes.h"

#include <array>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace qv {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Maps each URL prefix to an embedded folder: /app/ serves from the top, /desk/ from desk.
constexpr std::array<StaticMount, 2> kMounts{{{"/app/", ""}, {"/desk/", "desk"}}};

}  // namespace

HttpResponse lanRoute(const HttpRequest& req, std::string_view path) {
  // Unclean paths ("//", ".", "..") are sent to their clean form first.
  if (std::string clean = cleanPath(path); clean != path) {
    return redirectTo(req, escapePath(clean));
  }
  if (path == "/") return serveEmbed(req, "index.html", kHtml);
  if (path == "/d" || path == "/d/") return serveEmbed(req, "desk/index.html", kHtml);
  if (path == "/sw.js") {
    static constexpr std::pair<std::string_view, std::string_view> swHeaders[] = {
        {"Service-Worker-Allowed", "/"}};
    return serveEmbed(req, "sw.js", "text/javascript; charset=utf-8", swHeaders);
  }
  if (path == "/app.webmanifest") {
    return serveEmbed(req, "app.webmanifest", "application/manifest+json; charset=utf-8");
  }
  if (auto res = serveMounted(req, kMounts, path)) return std::move(*res);
  return notFound(req);
}

bool originAllowed(const HttpRequest& req) {
  auto it = req.find(http::field::origin);
  if (it == req.end()) return true;
  std::string_view origin(it->value().data(), it->value().size());
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;  // "null" and other opaque origins
  std::string_view host = origin.substr(scheme + 3);
  // The host runs up to the first '/', port included.
  host = host.substr(0, host.find('/'));
  std::string_view want(req[http::field::host].data(), req[http::field::host].size());
  return !host.empty() && boost::beast::iequals(host, want);
}

}  // namespace qv
