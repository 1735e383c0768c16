/*
 * Answers the relay's plain HTTP requests. handleRequest picks a route from the path with any
 * query string removed: health, the metrics text, the release manifest, the usage ping, then the
 * web client, and a 404 for anything else. Answers built through textAnswer keep the request's
 * HTTP version and keep-alive choice. clientAddress separately decides which address a request is
 * taken to come from.
 */
#include "routes.h"

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "log.h"
#include "web_routes.h"

namespace qv::relay {

namespace http = boost::beast::http;
namespace json = boost::json;

namespace {

http::response<http::string_body> textAnswer(const Request& req, http::status st,
                                             std::string body,
                                             const char* type = "text/plain; charset=utf-8") {
  http::response<http::string_body> res{st, req.version()};
  res.set(http::field::content_type, type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Accepts only 1 to maxLen characters from letters, digits and . - _ +, which lets render place
// these values inside quoted metric labels without escaping.
bool plainLabel(std::string_view s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '+') return false;
  return true;
}

// The usage ping: {"arch","event":"start","mode","os","version"}. Anything else is a 400.
http::response<http::string_body> ping(const Request& req, Context& ctx) {
  if (req.method() != http::verb::post)
    return textAnswer(req, http::status::method_not_allowed, "use POST\n");
  // The session's read limit is eight times this, so a body between 1 KiB and 8 KiB reaches here
  // and gets this 400.
  if (req.body().size() > kMaxPingBody)
    return textAnswer(req, http::status::bad_request, "body too large\n");
  boost::system::error_code ec;
  json::value v = json::parse(req.body(), ec);
  if (ec || !v.is_object()) return textAnswer(req, http::status::bad_request, "want a JSON object\n");
  const auto& o = v.get_object();
  // A missing or non-string field becomes empty, which the checks below refuse for mode, version
  // and os.
  auto text = [&](const char* k) -> std::string {
    auto* p = o.if_contains(k);
    return p && p->is_string() ? std::string(p->get_string()) : std::string();
  };
  std::string mode = text("mode"), version = text("version"), os = text("os");
  // A ping without event counts as a start; a non-string event becomes empty and is refused.
  std::string event = o.contains("event") ? text("event") : "start";
  if ((mode != "lan" && mode != "remote") || !plainLabel(version, 32) || !plainLabel(os, 32) ||
      event != "start")
    return textAnswer(req, http::status::bad_request, "not a usage ping\n");
  ctx.metrics.countStart(mode, version, os);
  http::response<http::string_body> res{http::status::no_content, req.version()};
  res.keep_alive(req.keep_alive());
  return res;
}

http::response<http::string_body> manifest(const Request& req, Context& ctx) {
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return textAnswer(req, http::status::method_not_allowed, "use GET\n");
  if (ctx.opts.manifestFile.empty())
    return textAnswer(req, http::status::not_found, "404 page not found\n");
  // Read at each request, so a new release is published by replacing the file.
  std::ifstream in(ctx.opts.manifestFile, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  // A missing or unreadable file answers 503 and is logged, while no -manifest at all answers 404.
  if (!in) {
    logLine("manifest unreadable: " + ctx.opts.manifestFile);
    return textAnswer(req, http::status::service_unavailable, "manifest unavailable\n");
  }
  auto res = textAnswer(req, http::status::ok, ss.str(), "application/json");
  res.set(http::field::cache_control, "no-cache");
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

}  // namespace

std::string clientAddress(const Request& req, const std::string& socketAddress, bool trustProxy) {
  if (!trustProxy) return socketAddress;
  auto it = req.find("X-Forwarded-For");
  if (it == req.end()) return socketAddress;
  std::string_view v = it->value();
  auto comma = v.rfind(',');
  std::string_view last = comma == std::string_view::npos ? v : v.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return last.empty() ? socketAddress : std::string(last);
}

http::message_generator handleRequest(Request&& req, Context& ctx) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/healthz") return textAnswer(req, http::status::ok, "ok\n");
  if (path == "/metrics")
    return textAnswer(req, http::status::ok, ctx.metrics.render(ctx.hub.roomCount()),
                      "text/plain; version=0.0.4; charset=utf-8");
  if (path == "/api/agent/version") return manifest(req, ctx);
  if (path == "/api/agent/ping") return ping(req, ctx);
  // serveWeb gives nothing for paths it does not own, so those fall through to the 404.
  if (auto web = serveWeb(req, path)) return std::move(*web);
  return textAnswer(req, http::status::not_found, "404 page not found\n");
}

}  // namespace qv::relay
