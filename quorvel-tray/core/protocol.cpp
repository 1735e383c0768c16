/*
 * Interprets the agent's "@qv key=value" status lines into Session state, and splits raw output
 * into lines. Handle updates fields, sets Changed when visible state moves, and calls OnPaired or
 * OnDisconnect on those events. Lines without the prefix or an '=' are ignored, as are unknown
 * keys. LineSplitter keeps an unfinished line across Feed calls, so chunks may split lines
 * anywhere.
 */
#include "protocol.h"

#include <charconv>

namespace qv::tray {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Decimal integer with an optional sign, nothing else.
bool parseInt(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
        if (s.empty()) return false;
    }
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    // The bound is one higher for negatives, so "-9223372036854775808" is accepted. 0 - v then
    // wraps to INT64_MIN.
    if (v > static_cast<uint64_t>(INT64_MAX) + (neg ? 1u : 0u)) return false;
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !isSpace(s[i])) ++i;
        if (i > start) f.push_back(s.substr(start, i - start));
    }
    return f;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void Session::Reset() {
    status = StatusIdle;
    URL.clear();
    QRPath.clear();
    Persistent = false;
    Peers.clear();
    Changed = true;
}

void Session::Handle(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    constexpr std::string_view prefix = "@qv ";
    if (line.substr(0, prefix.size()) != prefix) return;
    std::string_view rest = line.substr(prefix.size());
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) return;
    // The key ends at the first '=', so the value may itself contain '='.
    std::string_view key = rest.substr(0, eq), value = rest.substr(eq + 1);

    if (key == "url") {
        URL = value;
        Changed = true;
    } else if (key == "qr") {
        QRPath = value;
        Changed = true;
    } else if (key == "status") {
        // Only "waiting" is acted on; any other status value is ignored.
        if (value == "waiting" && status != StatusWaiting) {
            status = StatusWaiting;
            Changed = true;
        }
    } else if (key == "event") {
        if (value == "paired") {
            if (status != StatusPaired) {
                status = StatusPaired;
                Changed = true;
            }
            // OnPaired fires on every paired event, even when the status was already Paired.
            if (OnPaired) OnPaired();
        } else if (value == "disconnect") {
            Peers.clear();
            status = StatusWaiting;
            Changed = true;
            if (OnDisconnect) OnDisconnect();
        }
    } else if (key == "peer") {
        handlePeer(value);
    } else if (key == "clients") {
        int64_t n = -1;
        // Only a count of exactly zero clears the roster; other counts leave Peers as they are.
        if (parseInt(value, n) && n == 0) {
            Peers.clear();
            Changed = true;
        }
    } else if (key == "persistent") {
        // Any value other than "1" means not persistent.
        Persistent = value == "1";
        Changed = true;
    }
}

void Session::handlePeer(std::string_view value) {
    // "join <id> [ip]" adds or replaces the entry; fields after the IP are ignored. A join with
    // the same id overwrites its IP.
    if (value.substr(0, 5) == "join ") {
        auto f = fields(value.substr(5));
        if (f.empty()) return;
        int64_t id = 0;
        if (!parseInt(f[0], id)) return;
        Peers[id] = f.size() > 1 ? std::string(f[1]) : std::string();
        Changed = true;
    } else if (value.substr(0, 6) == "leave ") {
        int64_t id = 0;
        if (!parseInt(trim(value.substr(6)), id)) return;
        Peers.erase(id);
        Changed = true;
    }
}

std::vector<Peer> Session::PeerList() const {
    std::vector<Peer> out;
    out.reserve(Peers.size());
    for (const auto& [id, ip] : Peers) out.push_back({id, ip});  // map order is ascending id
    return out;
}

// Each complete line is emitted without its LF and trailing CRs, and the rest is kept. For
// example, "a\r\nb" emits "a" and keeps "b" until a later LF.
void LineSplitter::Feed(std::string_view bytes, const std::function<void(std::string)>& emit) {
    pending_.append(bytes);
    size_t start = 0;
    for (;;) {
        auto nl = pending_.find('\n', start);
        if (nl == std::string::npos) break;
        size_t end = nl;
        while (end > start && pending_[end - 1] == '\r') --end;
        emit(pending_.substr(start, end - start));
        start = nl + 1;
    }
    pending_.erase(0, start);
}

}  // namespace qv::tray
