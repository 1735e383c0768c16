/*
 * Downloads and installs the agent executable and runs its self-update. InstallAgent fetches a
 * version manifest from the relay host, picks this platform's entry, streams the download into a
 * temporary file while hashing it, and replaces the agent only if the SHA-256 matches. UpdateAgent
 * runs an agent with -update and turns its output and exit status into an UpdateResult, which
 * updateBalloon reduces to one notification text. Failures come back as strings inside
 * std::expected.
 */
#include "install.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "i18n.h"
#include "sha256.h"

namespace qv::tray {
namespace {

namespace fs = std::filesystem;

// The bytes are taken as UTF-8 so non-ASCII paths survive.
fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string pathText(const fs::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

// Byte-wise ASCII case-insensitive comparison, so an upper- or lower-case hex digest matches.
bool equalFold(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::expected<manifest, std::string> fetchManifest(HttpClient& http, const std::string& relayHost) {
    auto resp = http.get("https://" + relayHost + "/api/agent/version", 20);
    if (!resp) return std::unexpected(resp.error());
    // The manifest body is read up to 1 MiB; anything beyond stays unread and the text so far is
    // parsed.
    constexpr size_t kMax = 1 << 20;
    std::string body;
    char buf[8192];
    while (body.size() < kMax) {
        // read gives bytes read, 0 at end of body, negative on error.
        long n = resp->body->read(buf, std::min(sizeof buf, kMax - body.size()));
        if (n < 0) return std::unexpected(resp->body->error());
        if (n == 0) break;
        body.append(buf, static_cast<size_t>(n));
    }
    return parseManifest(body);
}

std::string installFolder(const std::string& localAppData) {
    // With no local app data folder, the install folder is a relative "Quorvel".
    return localAppData.empty() ? std::string("Quorvel") : joinPath(localAppData, "Quorvel");
}

std::expected<std::string, std::string> InstallAgent(HttpClient& http, const std::string& relayHost,
                                                     const std::string& installDir) {
    auto m = fetchManifest(http, relayHost);
    if (!m) return std::unexpected(m.error());
    auto it = m->Assets.find(kPlatformKey);
    if (it == m->Assets.end()) return std::unexpected(std::string("no build for ") + kPlatformKey);
    const manifestAsset& asset = it->second;

    std::error_code ec;
    fs::path dir = u8path(installDir);
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());

    auto resp = http.get(asset.URL, 300);
    if (!resp) return std::unexpected(resp.error());
    if (resp->status != 200) return std::unexpected("download failed: " + resp->statusText);

    // Downloading to a ".new" file keeps the current agent in place until the new one is complete
    // and verified.
    fs::path target = dir / "quorvel-agent.exe", tmp = dir / "quorvel-agent.exe.new";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("create " + pathText(tmp) + ": cannot open file");
    Sha256 digest;
    char buf[32768];
    std::string failure;
    for (;;) {
        long n = resp->body->read(buf, sizeof buf);
        if (n < 0) {
            failure = resp->body->error();
            break;
        }
        if (n == 0) break;
        out.write(buf, n);
        if (!out) {
            failure = "write " + pathText(tmp) + ": write failed";
            break;
        }
        // Hashing each chunk as it is written avoids reading the file back.
        digest.update(buf, static_cast<size_t>(n));
    }
    out.close();
    // close flushes buffered data, so a write error can first show up here.
    if (failure.empty() && out.fail()) failure = "close " + pathText(tmp) + ": write failed";
    if (!failure.empty()) {
        fs::remove(tmp, ec);
        return std::unexpected(failure);
    }
    if (!equalFold(digest.hex(), asset.Sha256)) {
        fs::remove(tmp, ec);
        return std::unexpected(std::string("checksum mismatch"));
    }
    fs::remove(target, ec);  // may fail while it runs; the rename then reports it
    fs::rename(tmp, target, ec);
    if (ec) return std::unexpected(ec.message());
    return pathText(target);
}

UpdateResult UpdateAgent(ProcessHost& host, const std::string& path) {
    // An empty path means no agent was found, and nothing is run.
    if (path.empty()) return {"", "no agent"};
    CaptureResult c = host.capture(path, {"-update"});
    UpdateResult r{trim(c.output), ""};
    // A failure to run the process takes precedence over the exit code.
    if (!c.error.empty()) r.error = c.error;
    else if (c.exitCode != 0) r.error = "exit status " + std::to_string(c.exitCode);
    return r;
}

// Text before the first newline, trimmed; the whole text if there is no newline.
std::string firstLine(const std::string& text) { return trim(text.substr(0, text.find('\n'))); }

std::string updateBalloon(const UpdateResult& r) {
    // On failure the agent's own output, if any, is shown in full; on success only its first line
    // is shown.
    if (!r.error.empty()) return r.output.empty() ? T("update_fail") : r.output;
    return r.output.empty() ? T("update_done") : firstLine(r.output);
}

}  // namespace qv::tray
