/*
 * Performs HTTPS GET requests with WinHTTP. get parses the address, refuses anything but HTTPS,
 * opens session, connection and request handles, sends the request and waits for the response
 * headers. It then returns the status together with a body object that takes over the handles. One
 * deadline, set at the start, is checked after the headers and before every body read, on top of
 * WinHTTP's own timeouts for each step. Failures come back as text naming the step, followed by
 * the system message.
 */
#include "http_winhttp.h"

#include <windows.h>
#include <winhttp.h>

#include "app.h"
#include "build_settings.h"

namespace qv::tray {
namespace {

// Closes the three handles in the reverse of their opening order; any that were never opened stay
// null and are skipped.
struct Handles {
    HINTERNET session = nullptr, connect = nullptr, request = nullptr;
    ~Handles() {
        if (request) WinHttpCloseHandle(request);
        if (connect) WinHttpCloseHandle(connect);
        if (session) WinHttpCloseHandle(session);
    }
};

std::string lastError(const char* what) {
    DWORD e = GetLastError();
    // Passing the WinHTTP module lets FormatMessage find WinHTTP's own error texts as well as
    // system ones.
    HMODULE m = GetModuleHandleW(L"winhttp.dll");
    wchar_t* msg = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             m, e, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    std::wstring w = n && msg ? std::wstring(msg, n) : L"";
    if (msg) LocalFree(msg);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    // When no message text is found the result reads like "read: error 5" for code 5.
    return std::string(what) + ": " + (w.empty() ? "error " + std::to_string(e) : u8(w));
}

class WinHttpBody : public HttpBody {
public:
    WinHttpBody(std::unique_ptr<Handles> h, ULONGLONG deadline) : h_(std::move(h)), deadline_(deadline) {}
    long read(char* buf, size_t n) override {
        // The deadline covers the whole request, so a slow body stops even when each single read
        // stays within WinHTTP's timeouts.
        if (GetTickCount64() > deadline_) {
            err_ = "request timed out";
            return -1;
        }
        DWORD got = 0;
        // Returns the count read, 0 at the end of the body, or -1 with error() set on failure.
        if (!WinHttpReadData(h_->request, buf, static_cast<DWORD>(n), &got)) {
            err_ = lastError("read");
            return -1;
        }
        return static_cast<long>(got);
    }
    std::string error() override { return err_; }

private:
    std::unique_ptr<Handles> h_;
    ULONGLONG deadline_;
    std::string err_;
};

}  // namespace

std::expected<HttpResponse, std::string> WinHttpClient::get(const std::string& url, int timeoutSeconds) {
    // For example, timeoutSeconds 30 puts the deadline 30000 ms after now.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutSeconds) * 1000;
    std::wstring wurl = u16(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // WinHttpCrackUrl copies host and path into these buffers; the length fields give their
    // capacity in characters and come back holding the copied lengths.
    wchar_t host[256] = {}, path[4096] = {};
    uc.lpszHostName = host;
    uc.dwHostNameLength = 256;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = 4096;
    // A nonzero length with a null pointer makes WinHttpCrackUrl point the scheme and extra info
    // into wurl instead of copying them.
    uc.dwSchemeLength = 1;
    uc.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return std::unexpected(lastError("parse url"));
    if (uc.nScheme != INTERNET_SCHEME_HTTPS) return std::unexpected("refusing a non-HTTPS address: " + url);
    std::wstring object(path, uc.dwUrlPathLength);
    if (uc.lpszExtraInfo && uc.dwExtraInfoLength) object.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    auto h = std::make_unique<Handles>();
    std::wstring agent = u16(std::string("quorvel-tray/") + kVersion);
    h->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h->session)  // older systems lack the automatic proxy type
        h->session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h->session) return std::unexpected(lastError("open"));
    // The same limit applies to resolve, connect, send and receive; 30 seconds gives 30000 ms for
    // each.
    int ms = timeoutSeconds * 1000;
    WinHttpSetTimeouts(h->session, ms, ms, ms, ms);
    // uc.nPort holds the explicit port, or the scheme's default, 443 for HTTPS.
    h->connect = WinHttpConnect(h->session, std::wstring(host, uc.dwHostNameLength).c_str(), uc.nPort, 0);
    if (!h->connect) return std::unexpected(lastError("connect"));
    h->request = WinHttpOpenRequest(h->connect, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!h->request) return std::unexpected(lastError("request"));
    if (!WinHttpSendRequest(h->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return std::unexpected(lastError("send"));
    if (!WinHttpReceiveResponse(h->request, nullptr)) return std::unexpected(lastError("receive"));
    // Checked here because the headers may arrive after the overall deadline even though each step
    // stayed within its own timeout.
    if (GetTickCount64() > deadline) return std::unexpected(std::string("request timed out"));

    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(h->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    wchar_t reason[256] = {};
    DWORD rsize = sizeof reason;
    std::string reasonText;
    // rsize is a byte count in and out, hence the division by sizeof(wchar_t) to get characters.
    if (WinHttpQueryHeaders(h->request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, reason, &rsize,
                            WINHTTP_NO_HEADER_INDEX))
        reasonText = u8(std::wstring(reason, rsize / sizeof(wchar_t)));
    HttpResponse r;
    r.status = static_cast<int>(status);
    // Status 404 with reason "Not Found" gives "404 Not Found"; with no reason text, just "404".
    r.statusText = std::to_string(status) + (reasonText.empty() ? "" : " " + reasonText);
    // The body takes over the handles, so the connection stays open until the caller drops the
    // body.
    r.body = std::make_unique<WinHttpBody>(std::move(h), deadline);
    return r;
}

}  // namespace qv::tray
