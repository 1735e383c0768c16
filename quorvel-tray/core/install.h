#pragma once
#include <expected>
#include <memory>
#include <string>

#include "manifest.h"
#include "runner.h"

namespace qv::tray {

// HTTPS GET with a limit on the whole exchange; the client verifies the server's certificate.
class HttpBody {
public:
    virtual ~HttpBody() = default;  // closes the body
    virtual long read(char* buf, size_t n) = 0;  // bytes read; 0 at the end; < 0 on error (see error())
    virtual std::string error() = 0;
};

struct HttpResponse {
    int status = 0;
    std::string statusText;  // code and reason phrase, e.g. "404 Not Found"
    std::unique_ptr<HttpBody> body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual std::expected<HttpResponse, std::string> get(const std::string& url, int timeoutSeconds) = 0;
};

inline constexpr const char* kPlatformKey = "windows-amd64";

std::expected<manifest, std::string> fetchManifest(HttpClient& http, const std::string& relayHost);
// Downloads the agent into installDir (created when missing) and returns its path.
std::expected<std::string, std::string> InstallAgent(HttpClient& http, const std::string& relayHost,
                                                     const std::string& installDir);
// Folder the agent is installed to: LOCALAPPDATA\Quorvel, or a relative "Quorvel" without it.
std::string installFolder(const std::string& localAppData);

struct UpdateResult {
    std::string output;
    std::string error;  // empty on success
};
UpdateResult UpdateAgent(ProcessHost& host, const std::string& path);
std::string firstLine(const std::string& text);
// Balloon text after an update.
std::string updateBalloon(const UpdateResult& r);

}  // namespace qv::tray
