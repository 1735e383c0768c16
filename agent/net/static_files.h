// Static files of the embedded web tree, answered the way a static file server does:
// content type by extension, single byte ranges, "…/index.html" redirected to its folder,
// a folder served by its index.html or a listing, "404 page not found" for the rest.
// Shared by the LAN server and the relay's web routes; nothing here knows either.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A URL prefix ending in "/" served from a folder of the tree ("" is the tree's root):
// {"/app/", ""} serves "/app/js/app.js" from "js/app.js".
struct StaticMount {
  std::string_view urlPrefix;
  std::string_view folder;
};

// The request target's path, percent-decoded, without the query; nullopt when the
// target is not an absolute path or its escapes are broken.
std::optional<std::string> requestPath(const HttpRequest& req);
// The query of the request target including its "?", or "".
std::string_view requestQuery(const HttpRequest& req);
// The path with "." and ".." segments and repeated slashes resolved, keeping a trailing
// slash; always starts with "/".
std::string cleanPath(std::string_view path);
// Percent-encodes what a path may not carry as it is (for Location headers).
std::string escapePath(std::string_view path);

std::string_view contentTypeFor(std::string_view name);

// 404 with the plain-text body "404 page not found".
HttpResponse notFound(const HttpRequest& req);
// 301 to location (a path, already escaped) keeping the request's query.
HttpResponse redirectTo(const HttpRequest& req, std::string_view location);
// A plain-text answer with the given status.
HttpResponse textResponse(const HttpRequest& req, boost::beast::http::status status,
                          std::string_view body);
// One embedded file as it is, with the given content type and extra headers; 404 when
// the tree lacks it.
HttpResponse serveEmbed(const HttpRequest& req, std::string_view relPath,
                        std::string_view contentType,
                        std::span<const std::pair<std::string_view, std::string_view>> extra = {});

// Serves path (decoded and clean) from the mount, which must cover it.
HttpResponse serveStatic(const HttpRequest& req, const StaticMount& mount, std::string_view path);
// The first mount that covers path answers; a path equal to a prefix without its slash
// ("/app") is redirected to the prefix. nullopt when no mount matches.
std::optional<HttpResponse> serveMounted(const HttpRequest& req,
                                         std::span<const StaticMount> mounts,
                                         std::string_view path);

}  // namespace qv
