#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol.h"
#include "theme.h"

namespace qv::tray {

struct rect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool laidOut() const { return !(Top == 0 && Bottom == 0); }
    bool operator==(const rect&) const = default;
};

enum SpotId { spotLAN = 1, spotRemote = 2, spotRemember = 3, spotStart = 4, spotCopy = 5, spotInstall = 6, spotClose = 7 };

struct hotspot {
    int id;
    rect r;
    bool enabled;
};

struct layout {
    int32_t width = 0, height = 0;
    rect title, tag;
    int32_t sep = 0;
    rect lan, remote, remember, start, status, roster, qrPanel, saved, linkCap, url, copy, install, errBox, hint,
        closeBtn;
    std::vector<hotspot> spots;
};

// Text height as DrawTextW with DT_CALCRECT reports it for a box of the given width; 0 for empty text.
class Measurer {
public:
    virtual ~Measurer() = default;
    virtual int32_t measure(const std::string& text, FontId font, int32_t width, unsigned format) = 0;
};

// Everything of the interface state that the layout depends on.
struct LayoutState {
    int32_t dpi = 96;
    bool agentKnown = false;     // the runner has a path
    bool agentRunning = false;
    bool agentRemember = false;  // the found agent understands -remember
    bool remote = false;
    bool busy = false;
    Status status = StatusIdle;
    std::string url;
    bool persistent = false;
    int peers = 0;
    int32_t qrSize = 0;  // side of the QR bitmap now held, 0 for none
    std::string errMsg;

    bool showPairing() const { return (status == StatusWaiting || status == StatusPaired) && !url.empty(); }
    int32_t qrSide() const { return qrSize > 0 ? qrSize : dp(180, dpi); }
    bool rememberAvailable() const { return !agentRunning && remote && agentRemember; }
};

std::string statusText(Status s);
std::string tooltip(Status s);
std::string rememberDesc(const LayoutState& st);

layout buildLayout(const LayoutState& st, Measurer& m);

// The hotspot under (x, y) and whether it is enabled; (0, false) for none.
std::pair<int, bool> hitAt2(const layout* lay, int32_t x, int32_t y);
const hotspot* findSpot(const layout& lay, int id);

// Top-left corner for a popup of w x h next to the anchor inside the work area.
std::pair<int32_t, int32_t> place(int32_t w, int32_t h, const rect& anchor, const rect& work, int32_t dpi);

// The smaller QR limit that makes the popup fit the work area, or none when nothing changes.
std::optional<int32_t> fitQRLimit(int32_t height, const rect& work, int32_t qrMax, int32_t dpi);

}  // namespace qv::tray
