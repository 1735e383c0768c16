#include "net/static_files.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <charconv>
#include <vector>

#include "net/web_tree.h"

namespace qv {

namespace http = boost::beast::http;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHead(const HttpRequest& req) { return req.method() == http::verb::head; }

// Fills the body unless the request is HEAD, which gets the length alone.
void setBody(HttpResponse& res, const HttpRequest& req, std::string_view body) {
  if (isHead(req)) {
    res.body().clear();
    res.content_length(body.size());
  } else {
    res.body().assign(body.data(), body.size());
    res.content_length(body.size());
  }
}

HttpResponse baseResponse(const HttpRequest& req, http::status status) {
  HttpResponse res{status, req.version()};
  res.keep_alive(req.keep_alive());
  return res;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

HttpResponse listing(const HttpRequest& req, std::string_view folder) {
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& name : listEmbeddedDir(folder)) {
    body += "<a href=\"" + htmlEscape(escapePath(name)) + "\">" + htmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  auto res = baseResponse(req, http::status::ok);
  res.set(http::field::content_type, "text/html; charset=utf-8");
  setBody(res, req, body);
  return res;
}

struct ByteRange {
  uint64_t first = 0, length = 0;
};
enum class RangeResult { none, one, unsatisfiable };

// Honours a single "bytes=" range; several ranges or a malformed header are answered
// with the whole file, as RFC 9110 allows.
RangeResult parseRange(std::string_view h, uint64_t size, ByteRange& out) {
  constexpr std::string_view unit = "bytes=";
  if (!h.starts_with(unit)) return RangeResult::none;
  h.remove_prefix(unit.size());
  while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == ' ' || h.back() == '\t')) h.remove_suffix(1);
  if (h.find(',') != std::string_view::npos) return RangeResult::none;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return RangeResult::none;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  auto num = [](std::string_view s, uint64_t& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  };
  uint64_t x = 0, y = 0;
  if (a.empty()) {  // suffix: the last y bytes
    if (!num(b, y)) return RangeResult::none;
    if (y == 0) return RangeResult::unsatisfiable;
    if (y > size) y = size;
    out = {size - y, y};
    return size == 0 ? RangeResult::unsatisfiable : RangeResult::one;
  }
  if (!num(a, x)) return RangeResult::none;
  if (b.empty()) {
    y = size == 0 ? 0 : size - 1;
  } else {
    if (!num(b, y) || y < x) return RangeResult::none;
    if (y >= size) y = size == 0 ? 0 : size - 1;
  }
  if (x >= size) return RangeResult::unsatisfiable;
  out = {x, y - x + 1};
  return RangeResult::one;
}

HttpResponse serveFile(const HttpRequest& req, const EmbeddedFile& f) {
  const std::string_view data = f.data;
  ByteRange r;
  RangeResult rr = RangeResult::none;
  if (auto it = req.find(http::field::range); it != req.end()) {
    rr = parseRange(std::string_view(it->value().data(), it->value().size()), data.size(), r);
  }
  if (rr == RangeResult::unsatisfiable) {
    auto res = textResponse(req, http::status::range_not_satisfiable,
                            "invalid range: failed to overlap");
    res.set(http::field::content_range, "bytes */" + std::to_string(data.size()));
    return res;
  }
  auto res = baseResponse(req, rr == RangeResult::one ? http::status::partial_content
                                                      : http::status::ok);
  res.set(http::field::content_type, contentTypeFor(f.path));
  res.set(http::field::accept_ranges, "bytes");
  if (rr == RangeResult::one) {
    res.set(http::field::content_range, "bytes " + std::to_string(r.first) + "-" +
                                            std::to_string(r.first + r.length - 1) + "/" +
                                            std::to_string(data.size()));
    setBody(res, req, data.substr(r.first, r.length));
  } else {
    setBody(res, req, data);
  }
  return res;
}

std::string joinRel(std::string_view folder, std::string_view rest) {
  if (folder.empty()) return std::string(rest);
  if (rest.empty()) return std::string(folder);
  return std::string(folder) + "/" + std::string(rest);
}

}  // namespace

std::optional<std::string> requestPath(const HttpRequest& req) {
  std::string_view target(req.target().data(), req.target().size());
  target = target.substr(0, target.find('?'));
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      out += target[i];
      continue;
    }
    if (i + 2 >= target.size()) return std::nullopt;
    int hi = hexValue(target[i + 1]), lo = hexValue(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::string_view requestQuery(const HttpRequest& req) {
  std::string_view target(req.target().data(), req.target().size());
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q);
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A trailing slash (also one implied by a final "." or "..") names a folder.
  bool trailing = !path.empty() && (path.back() == '/' || path.ends_with("/.") ||
                                    path.ends_with("/..") || path == "." || path == "..");
  if (trailing && out.back() != '/') out += '/';
  return out;
}

std::string escapePath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string_view contentTypeFor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, t] : types) {
      if (e == ext) return t;
    }
  }
  return "application/octet-stream";
}

HttpResponse textResponse(const HttpRequest& req, http::status status, std::string_view body) {
  auto res = baseResponse(req, status);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  setBody(res, req, body);
  return res;
}

HttpResponse notFound(const HttpRequest& req) {
  return textResponse(req, http::status::not_found, "404 page not found");
}

HttpResponse redirectTo(const HttpRequest& req, std::string_view location) {
  auto res = baseResponse(req, http::status::moved_permanently);
  std::string loc(location);
  loc += requestQuery(req);
  res.set(http::field::location, loc);
  res.content_length(0);
  return res;
}

HttpResponse serveEmbed(const HttpRequest& req, std::string_view relPath,
                        std::string_view contentType,
                        std::span<const std::pair<std::string_view, std::string_view>> extra) {
  const EmbeddedFile* f = findEmbedded(relPath);
  if (!f) return notFound(req);
  auto res = baseResponse(req, http::status::ok);
  res.set(http::field::content_type, contentType);
  for (const auto& [k, v] : extra) res.set(k, v);
  setBody(res, req, f->data);
  return res;
}

HttpResponse serveStatic(const HttpRequest& req, const StaticMount& mount, std::string_view path) {
  std::string_view rest = path.substr(std::min(path.size(), mount.urlPrefix.size()));
  const bool slash = rest.empty() || rest.back() == '/';
  std::string_view name = slash && !rest.empty() ? rest.substr(0, rest.size() - 1) : rest;

  // ".../index.html" is always reached through its folder.
  if (name == "index.html" || name.ends_with("/index.html")) {
    if (!slash) return redirectTo(req, escapePath(path.substr(0, path.size() - 10)));
  }
  const std::string rel = joinRel(mount.folder, name);
  if (const EmbeddedFile* f = (name.empty() ? nullptr : findEmbedded(rel))) {
    if (slash) return redirectTo(req, escapePath(path.substr(0, path.size() - 1)));
    return serveFile(req, *f);
  }
  if (!isEmbeddedDir(rel)) return notFound(req);
  if (!slash) return redirectTo(req, escapePath(std::string(path) + "/"));
  if (const EmbeddedFile* index = findEmbedded(joinRel(rel, "index.html"))) {
    return serveFile(req, *index);
  }
  return listing(req, rel);
}

std::optional<HttpResponse> serveMounted(const HttpRequest& req,
                                         std::span<const StaticMount> mounts,
                                         std::string_view path) {
  for (const auto& m : mounts) {
    if (path.starts_with(m.urlPrefix)) return serveStatic(req, m, path);
    if (path == m.urlPrefix.substr(0, m.urlPrefix.size() - 1)) return redirectTo(req, m.urlPrefix);
  }
  return std::nullopt;
}

}  // namespace qv
