#include "web_routes.h"

namespace qv::relay {

std::optional<boost::beast::http::message_generator> serveWeb(
    const boost::beast::http::request<boost::beast::http::string_body>&, std::string_view) {
  return std::nullopt;
}

}  // namespace qv::relay
