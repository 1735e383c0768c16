// The relay's plain HTTP routes: the web client, the release manifest, the usage ping,
// metrics and health.
#pragma once

#include <boost/beast/http.hpp>
#include <string>

#include "context.h"

namespace qv::relay {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Largest usage-ping body accepted.
constexpr size_t kMaxPingBody = 1024;

boost::beast::http::message_generator handleRequest(Request&& req, Context& ctx);

// The client address: the socket's, or with trustProxy the last address of
// X-Forwarded-For (the one our proxy appended) when the header is there.
std::string clientAddress(const Request& req, const std::string& socketAddress, bool trustProxy);

}  // namespace qv::relay
