#pragma once
#include "install.h"

namespace qv::tray {

// HTTPS only; WinHTTP verifies the server certificate and host name against the system store.
class WinHttpClient : public HttpClient {
public:
    std::expected<HttpResponse, std::string> get(const std::string& url, int timeoutSeconds) override;
};

}  // namespace qv::tray
