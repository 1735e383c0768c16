#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::tray {

enum Status : int { StatusIdle = 0, StatusStarting = 1, StatusWaiting = 2, StatusPaired = 3 };

struct Peer {
    int64_t ID;
    std::string IP;
};

// The tray's view of the agent, built from its status lines. UI thread only.
struct Session {
    Status status = StatusIdle;
    std::string URL;
    std::string QRPath;
    bool Persistent = false;
    std::map<int64_t, std::string> Peers;
    bool Changed = false;
    std::function<void()> OnPaired;
    std::function<void()> OnDisconnect;

    void Reset();
    void Handle(std::string_view line);
    void handlePeer(std::string_view value);
    std::vector<Peer> PeerList() const;
};

// Splits a byte stream into lines; bytes after the last line feed stay pending.
class LineSplitter {
public:
    void Feed(std::string_view bytes, const std::function<void(std::string)>& emit);

private:
    std::string pending_;
};

}  // namespace qv::tray
