// The embedded web client as the relay serves it: the phone page at /r/<ROOM>, the desk
// page at /d/<ROOM>, and the static files with the agent's own headers.
#pragma once

#include <boost/beast/http.hpp>
#include <optional>
#include <string_view>

namespace qv::relay {

// nullopt when the path is not a web client path.
std::optional<boost::beast::http::message_generator> serveWeb(
    const boost::beast::http::request<boost::beast::http::string_body>& req,
    std::string_view path);

}  // namespace qv::relay
