// The LAN server's HTTP routes apart from "/ws".
#pragma once

#include <string_view>

#include "net/static_files.h"

namespace qv {

// Answers a request whose decoded path is `path` (not "/ws").
HttpResponse lanRoute(const HttpRequest& req, std::string_view path);

// True when the request carries no Origin header, or one whose host (with port) equals
// the request's Host header, letter case aside.
bool originAllowed(const HttpRequest& req);

}  // namespace qv
