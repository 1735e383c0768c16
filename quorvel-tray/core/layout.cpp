/*
 * Turns the tray popup's state into pixel rectangles, stacking each control top to bottom in a
 * fixed-width panel and asking the Measurer for the height of wrapped text. buildLayout also
 * records the clickable hotspots with their enabled flags, and hitAt2 and findSpot search that
 * list. place positions the finished popup beside its anchor inside the work area. fitQRLimit
 * picks a smaller QR side when the popup would be too tall. statusText, tooltip and rememberDesc
 * map state to translated strings.
 */
#include "layout.h"

#include <algorithm>

#include "i18n.h"

namespace qv::tray {

std::string statusText(Status s) {
    switch (s) {
    case StatusStarting: return T("st_starting");
    case StatusWaiting: return T("st_waiting");
    case StatusPaired: return T("st_paired");
    default: return T("st_idle");
    }
}

std::string tooltip(Status s) {
    switch (s) {
    case StatusStarting: return T("tip_starting");
    case StatusWaiting: return T("tip_waiting");
    case StatusPaired: return T("tip_paired");
    default: return T("tip_idle");
    }
}

std::string rememberDesc(const LayoutState& st) {
    // An agent that has not been found yet still gets the current description; only a found agent
    // that lacks -remember gets the older text.
    return (st.agentRemember || !st.agentKnown) ? T("remember_d") : T("remember_old");
}

layout buildLayout(const LayoutState& st, Measurer& m) {
    const int32_t dpi = st.dpi;
    auto D = [dpi](int32_t v) { return dp(v, dpi); };
    layout L;
    // D applies dp at the state's dpi. Controls span pad to right, and cw is that content width.
    const int32_t W = D(320), pad = D(16), right = W - pad, cw = W - 2 * pad;

    L.closeBtn = {right - D(18), pad - D(2), right + D(2), pad + D(18)};
    L.title = {pad, pad, right - D(24), pad + D(22)};
    L.tag = {pad, pad + D(22), right, pad + D(22) + D(17)};
    L.sep = pad + D(22) + D(17) + D(12);
    int32_t y = L.sep + D(12);

    L.lan = {pad, y, right, y + D(46)};
    y += D(46) + D(8);
    L.remote = {pad, y, right, y + D(46)};
    y += D(46) + D(10);

    // The text is measured narrower than cw by D(16)+D(10), which is the room beside it. The box
    // is at least D(40) tall, or D(18) plus the text height when that is more.
    int32_t h = m.measure(rememberDesc(st), FontSmall, cw - (D(16) + D(10)), fmtWrap);
    L.remember = {pad, y, right, y + std::max(D(40), D(18) + h)};
    y = L.remember.Bottom + D(12);

    (st.agentKnown ? L.start : L.install) = {pad, y, right, y + D(38)};
    y += D(38) + D(10);

    h = m.measure(statusText(st.status), FontBody, cw, fmtWrapCentre);
    L.status = {pad, y, right, y + h};
    y += h + D(6);

    // The roster is a D(18) header plus D(15) per peer; for example, 3 peers take D(18)+3*D(15).
    if (st.peers > 0) {
        L.roster = {pad, y, right, y + D(18) + st.peers * D(15)};
        y += D(18) + st.peers * D(15) + D(6);
    }

    if (st.showPairing()) {
        // The panel is the QR side plus a D(8) margin on each side, centred horizontally in W.
        int32_t panel = st.qrSide() + 2 * D(8);
        int32_t x = (W - panel) / 2;
        L.qrPanel = {x, y, x + panel, y + panel};
        y += panel + D(10);
        if (st.persistent) {
            h = m.measure(T("saved_hint"), FontSmall, cw, fmtWrapCentre);
            L.saved = {pad, y, right, y + h};
            y += h + D(8);
        }
        h = m.measure(T("open_phone"), FontSmall, cw, fmtWrapCentre);
        L.linkCap = {pad, y, right, y + h};
        y += h + D(5);
        L.url = {pad, y, right, y + D(28)};
        y += D(28) + D(8);
        L.copy = {pad, y, right, y + D(32)};
        y += D(32) + D(4);
    }

    if (!st.errMsg.empty()) {
        h = m.measure(st.errMsg, FontSmall, cw, fmtWrapCentre);
        L.errBox = {pad, y, right, y + h};
        y += h + D(6);
    }

    h = m.measure(T("hint_tray"), FontSmall, cw, fmtCentre);
    L.hint = {pad, y + D(2), right, y + D(2) + h};
    L.width = W;
    // The popup height ends below the hint with one more pad.
    L.height = y + h + D(2) + pad;

    // hitAt2 returns the first spot that contains the point, so this order decides overlaps. Spots
    // whose rectangle was never laid out remain listed but cannot be hit.
    L.spots = {
        {spotClose, L.closeBtn, true},
        {spotLAN, L.lan, !st.agentRunning},
        {spotRemote, L.remote, !st.agentRunning},
        {spotRemember, L.remember, st.rememberAvailable()},
        {spotStart, L.start, st.agentKnown},
        {spotCopy, L.copy, !st.url.empty()},
        {spotInstall, L.install, !st.busy},
    };
    return L;
}

std::pair<int, bool> hitAt2(const layout* lay, int32_t x, int32_t y) {
    // A null layout behaves like a miss and yields (0, false).
    if (!lay) return {0, false};
    for (const auto& s : lay->spots) {
        if (!s.r.laidOut()) continue;
        // Edges are half-open: Left and Top are inside, Right and Bottom are outside.
        if (s.r.Left <= x && x < s.r.Right && s.r.Top <= y && y < s.r.Bottom) return {s.id, s.enabled};
    }
    return {0, false};
}

const hotspot* findSpot(const layout& lay, int id) {
    for (const auto& s : lay.spots)
        if (s.id == id) return &s;
    return nullptr;
}

// The popup goes below the anchor when the anchor's top is in the upper half of the work area,
// otherwise above it. Horizontally it is right-aligned to the anchor. The clamps run x then y, and
// the Left and Top clamps come last, so a popup larger than the work area sticks to its top-left
// margin.
std::pair<int32_t, int32_t> place(int32_t w, int32_t h, const rect& a, const rect& k, int32_t dpi) {
    const int32_t m = dp(8, dpi);
    int32_t y = a.Top < k.Top + (k.Bottom - k.Top) / 2 ? a.Bottom + m : a.Top - h - m;
    int32_t x = a.Right - w;
    // This case moves the popup to the right of the anchor: the anchor is in the left half, is
    // narrower than the popup, and the popup still fits before the right edge.
    if (a.Left < k.Left + (k.Right - k.Left) / 2 && (a.Right - a.Left) < w && a.Right + w + m < k.Right)
        x = a.Right + m;
    if (x + w > k.Right - m) x = k.Right - w - m;
    if (x < k.Left + m) x = k.Left + m;
    if (y + h > k.Bottom - m) y = k.Bottom - h - m;
    if (y < k.Top + m) y = k.Top + m;
    return {x, y};
}

std::optional<int32_t> fitQRLimit(int32_t height, const rect& work, int32_t qrMax, int32_t dpi) {
    int32_t available = (work.Bottom - work.Top) - dp(24, dpi);
    if (height <= available) return std::nullopt;
    // Example: available 800, height 900, qrMax 300 gives limit 200, as long as dp(96) is not
    // larger. When that floor lifts the limit back to qrMax or above, nothing is returned.
    int32_t limit = std::max(qrMax - (height - available), dp(96, dpi));
    if (limit < qrMax) return limit;
    return std::nullopt;
}

}  // namespace qv::tray
