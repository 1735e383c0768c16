/*
 * Drives the tray popup: fonts, layout, placement, fade and pulse animation, timers, mouse input,
 * clicks and painting. State flows one way. layoutState snapshots App, session and runner; measure
 * turns that into a layout using a memory DC; relayout fits the QR into the monitor's work area
 * and moves the window; paint draws the layout into an off-screen bitmap and copies it out in one
 * BitBlt. refresh runs these steps in order after a state change, then updates the tray icon and
 * the pulse timer.
 */
#include <windows.h>
#include <shellapi.h>

#include <cmath>

#include "app.h"
#include "gdi_dc.h"
#include "i18n.h"
#include "qr.h"

namespace qv::tray {

void fonts::free() {
    for (auto& h : f) {
        if (h) DeleteObject(h);
        h = nullptr;
    }
}

// Builds one font per FontId for the current dpi, with ClearType quality and the spec's face and
// weight.
void App::newFonts() {
    for (int i = 0; i < FontCount; ++i) {
        const FontSpec& s = fontSpec(static_cast<FontId>(i));
        LOGFONTW lf{};
        lf.lfHeight = fontHeight(static_cast<FontId>(i), dpi);
        lf.lfWeight = s.weight;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = CLEARTYPE_QUALITY;
        // lfFaceName holds 32 wide characters, including the terminator.
        copyU16(lf.lfFaceName, 32, s.face);
        fnt.f[i] = CreateFontIndirectW(&lf);
    }
}

// Collects, at call time, every value from the app, session and runner that buildLayout reads.
LayoutState App::layoutState() const {
    LayoutState st;
    st.dpi = dpi;
    st.agentKnown = !run->Path.empty();
    st.agentRunning = run->Running();
    st.agentRemember = run->Remember;
    st.remote = set.Remote;
    st.busy = busy;
    st.status = sess->status;
    st.url = sess->URL;
    st.persistent = sess->Persistent;
    st.peers = static_cast<int>(sess->Peers.size());
    st.qrSize = qr ? qr->size : 0;
    st.errMsg = errMsg;
    return st;
}

bool App::showPairing() const {
    // The pairing block (QR, link and copy button) appears only while waiting or paired, and only
    // when a URL exists.
    return (sess->status == StatusWaiting || sess->status == StatusPaired) && !sess->URL.empty();
}

void App::invalidate() {
    // FALSE skips erasing the background; paint covers the whole client area from its off-screen
    // bitmap.
    if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

void App::togglePopup() {
    if (visible) hidePopup();
    else showPopup();
}

void App::measure() {
    // Measuring needs a DC that can hold the fonts but no window; a memory DC compatible with the
    // screen serves, so the screen DC is released straight away.
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    {
        dc d(mem, fnt);
        // The dc closes within this scope, so its pens and brushes are deleted before the memory
        // DC.
        lay = std::make_unique<layout>(buildLayout(layoutState(), d));
    }
    DeleteDC(mem);
}

void App::rebuildQR(bool forced) {
    if (showPairing()) {
        // Skips the work when the URL is unchanged and a bitmap exists, unless relayout forced a
        // new size.
        if (!forced && sess->URL == qrURL && qr) return;
        if (qr) qr->free();
        qr.reset();
        // A new URL drops any limit that relayout set for the previous code.
        if (sess->URL != qrURL) qrMax = dp(196, dpi);
        auto px = makeQR(sess->URL, qrMax);
        // If makeQR yields nothing, the PNG at the session's QRPath is tried instead.
        if (!px && !sess->QRPath.empty()) px = makeQRFromPNG(sess->QRPath, qrMax);
        if (px) {
            if (HBITMAP bm = dibFromBGRA(px->bgra.data(), px->width, px->height)) {
                qr = std::make_unique<qrBitmap>();
                qr->hbm = bm;
                qr->size = px->width;
            }
        }
        // qrURL is set even when no bitmap came out; because qr stays null, the next non-forced
        // call tries again.
        qrURL = sess->URL;
        return;
    }
    // Leaving the pairing states frees the bitmap and forgets its URL.
    if (qr) {
        qr->free();
        qr.reset();
        qrURL.clear();
    }
}

RECT App::anchorRect() {
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = hwnd;
    id.uID = kTrayIconId;
    RECT r{};
    // Uses the icon's screen rectangle; if the shell cannot report it, the cursor position serves
    // as a zero-size anchor.
    if (SUCCEEDED(Shell_NotifyIconGetRect(&id, &r))) return r;
    POINT p{};
    GetCursorPos(&p);
    return RECT{p.x, p.y, p.x, p.y};
}

RECT App::workArea(const RECT& anchor) {
    HMONITOR m = MonitorFromPoint(POINT{anchor.left, anchor.top}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (m && GetMonitorInfoW(m, &mi)) return mi.rcWork;
    // Fallback area when no monitor information is available.
    return RECT{0, 0, 1920, 1080};
}

static rect toRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

void App::relayout() {
    measure();
    RECT a = anchorRect(), k = workArea(a);
    if (qr) {
        // When fitQRLimit returns a new limit for the measured height and work area, the QR is
        // remade at that limit and the layout is measured again with it.
        if (auto limit = fitQRLimit(lay->height, toRect(k), qrMax, dpi)) {
            qrMax = *limit;
            rebuildQR(true);
            measure();
        }
    }
    // A hidden popup keeps the fresh layout but is not moved; showPopup positions the window
    // itself.
    if (!visible) return;
    auto [x, y] = place(lay->width, lay->height, toRect(a), toRect(k), dpi);
    targetX = x;
    targetY = y;
    // SetWindowRgn takes ownership of the region, so it is not deleted here.
    if (HRGN rgn = roundRegion(lay->width, lay->height, dp(12, dpi))) SetWindowRgn(hwnd, rgn, TRUE);
    // SWP_NOACTIVATE resizes and moves the popup without taking focus.
    SetWindowPos(hwnd, HWND_TOPMOST, x, y, lay->width, lay->height, SWP_NOACTIVATE);
}

void App::refresh() {
    // The QR comes first because the layout reserves room for its size; then come layout, tray
    // icon, pulse timer and a repaint, in that order.
    rebuildQR(false);
    relayout();
    trayUpdate();
    syncPulse();
    invalidate();
}

void App::showPopup() {
    // visible is still false here, so relayout only measures and the placement below does the
    // positioning.
    rebuildQR(false);
    relayout();
    RECT a = anchorRect(), k = workArea(a);
    auto [x, y] = place(lay->width, lay->height, toRect(a), toRect(k), dpi);
    targetX = x;
    targetY = y;
    if (HRGN rgn = roundRegion(lay->width, lay->height, dp(12, dpi))) SetWindowRgn(hwnd, rgn, TRUE);
    if (animate) {
        // With animation the window starts fully transparent and shifted down, and timerFade
        // raises it every 15 ms.
        alpha = 0;
        SetLayeredWindowAttributes(hwnd, 0, 0, LWA_ALPHA);
        SetWindowPos(hwnd, HWND_TOPMOST, x, y + dp(8, dpi), lay->width, lay->height, SWP_SHOWWINDOW);
        SetTimer(hwnd, timerFade, 15, nullptr);
    } else {
        alpha = 1;
        SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
        SetWindowPos(hwnd, HWND_TOPMOST, x, y, lay->width, lay->height, SWP_SHOWWINDOW);
    }
    SetForegroundWindow(hwnd);
    visible = true;
    syncPulse();
    invalidate();
}

void App::hidePopup() {
    // Clears hover and pressed so no stale highlight shows at the next opening, and stops both
    // animation timers.
    if (!visible) return;
    visible = false;
    hover = 0;
    pressed = 0;
    KillTimer(hwnd, timerFade);
    KillTimer(hwnd, timerPulse);
    ShowWindow(hwnd, SW_HIDE);
}

void App::syncPulse() {
    Status s = sess->status;
    // Pulses every 60 ms only while shown, animated, and starting or waiting; otherwise the timer
    // is killed, which also works when it was not running.
    if (visible && animate && (s == StatusStarting || s == StatusWaiting)) SetTimer(hwnd, timerPulse, 60, nullptr);
    else KillTimer(hwnd, timerPulse);
}

void App::onTimer(UINT_PTR id) {
    switch (id) {
    case timerFade: {
        // Each tick adds 0.12, so alpha reaches 1 on the ninth tick, about 135 ms at the 15 ms
        // interval.
        alpha += 0.12;
        if (alpha >= 1) {
            alpha = 1;
            KillTimer(hwnd, timerFade);
        }
        // Ease-out curve e = 1 − (1 − alpha)²; for example, alpha 0.5 gives e 0.75, opacity 191
        // and a quarter of the start offset left.
        double e = 1 - (1 - alpha) * (1 - alpha);
        auto opacity = static_cast<BYTE>(static_cast<int>(255 * e) & 0xFF);
        int offset = static_cast<int>(dp(8, dpi) * (1 - e));
        SetLayeredWindowAttributes(hwnd, 0, opacity, LWA_ALPHA);
        // SWP_NOSIZE keeps the size, so only the vertical position changes.
        SetWindowPos(hwnd, HWND_TOPMOST, targetX, targetY + offset, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        break;
    }
    case timerPulse:
        pulsePhi += 0.22;
        // At 0.22 radians per 60 ms tick, one cycle takes about 29 ticks, roughly 1.7 s.
        pulse = 0.5 + 0.5 * std::sin(pulsePhi);
        invalidate();
        break;
    case timerCopied:
        // Ends the copied label; timerCopied is one-shot, so it kills itself.
        copied = false;
        KillTimer(hwnd, timerCopied);
        invalidate();
        break;
    default: break;
    }
}

void App::onMouseMove(int x, int y) {
    // Repaints only when the hotspot under the cursor changes.
    int id = hitAt(x, y).first;
    if (id != hover) {
        hover = id;
        invalidate();
    }
    TRACKMOUSEEVENT t{};
    t.cbSize = sizeof t;
    t.dwFlags = TME_LEAVE;
    t.hwndTrack = hwnd;
    t.dwHoverTime = 0;
    // Requesting TME_LEAVE on every move keeps leave tracking on after an earlier WM_MOUSELEAVE
    // ended it.
    TrackMouseEvent(&t);
}

void App::click(int id) {
    switch (id) {
    case spotLAN:
        // Switching mode saves the setting and refreshes, since layout, text and QR all depend on
        // it.
        set.Remote = false;
        set.save(*reg);
        refresh();
        break;
    case spotRemote:
        set.Remote = true;
        set.save(*reg);
        refresh();
        break;
    case spotRemember:
        set.Remember = !set.Remember;
        set.save(*reg);
        // Remember only changes the checkbox, so a repaint is enough.
        invalidate();
        break;
    case spotStart:
        if (run->Running()) stopSession();
        else startSession();
        break;
    case spotCopy:
        if (copyToClipboard(hwnd, sess->URL)) {
            copied = true;
            // The copied label stays for 1600 ms, until timerCopied fires.
            SetTimer(hwnd, timerCopied, 1600, nullptr);
            invalidate();
        }
        break;
    case spotInstall: installAgent(); break;
    case spotClose: hidePopup(); break;
    default: break;
    }
}

namespace {

// Draws parts of the popup from one layout into one dc during a single paint; running is the
// runner state, read once when paint begins.
struct Painter {
    App& a;
    dc& d;
    const layout& L;
    int32_t D(int32_t v) const { return dp(v, a.dpi); }
    bool running;

    bool spotEnabled(int id) const {
        const hotspot* s = findSpot(L, id);
        // A button with no hotspot in the layout counts as enabled.
        return s ? s->enabled : true;
    }

    void button(const rect& r, const std::string& label, int id, bool primary) {
        // A rectangle whose bottom is 0 is skipped, as for a button the layout did not place.
        if (r.Bottom == 0) return;
        uint32_t fill, border, txt;
        if (!spotEnabled(id)) {
            fill = colCard, border = colLine, txt = colDim;
        } else if (primary) {
            fill = a.hover == id ? colAccentEdge : colAccentDeep;
            // A pressed primary button mixes 20% black into the deep accent colour.
            if (a.pressed == id) fill = mix(colAccentDeep, 0x000000, 0.2);
            border = colAccentEdge, txt = colOnAccent;
        } else {
            fill = (a.hover == id && a.pressed != id) ? colCardHover : colCard;
            border = colLine, txt = colText;
        }
        d.roundRect(r, D(9), fill, border, true);
        // A long label (the install button shows the whole "agent not found" sentence) steps down
        // to a smaller font rather than being clipped at both ends.
        FontId font = FontButton;
        const int32_t room = (r.Right - r.Left) - 2 * D(10);
        // Tries the fonts in this order and keeps the first whose width fits inside the padding;
        // if none fits, the last is kept and DT_END_ELLIPSIS trims the end.
        for (FontId f : {FontButton, FontBodyB, FontSmall}) {
            font = f;
            if (d.textWidth(label, f) <= room) break;
        }
        d.text(label, r, font, txt, fmtButton | DT_END_ELLIPSIS);
    }

    void mode(const rect& card, const std::string& title, const std::string& desc, bool selected, int id) {
        uint32_t fill, border;
        if (selected) {
            fill = mix(colCard, colAccentDeep, 0.45);
            border = colAccentEdge;
        } else {
            // Mode cards do not highlight on hover while the agent runs.
            fill = (a.hover == id && !running) ? colCardHover : colCard;
            border = colLine;
        }
        d.roundRect(card, D(10), fill, border, true);
        const int32_t cx = card.Left + D(14), cy = (card.Top + card.Bottom) / 2, r = D(7);
        // Outer ring of the radio mark; the filled dot below marks the selected mode.
        d.ellipse({cx - r, cy - r, cx + r, cy + r}, fill, selected ? colAccent : colMuted, true, a.dpi / 96 + 1);
        if (selected) {
            const int32_t ir = D(3);
            d.ellipse({cx - ir, cy - ir, cx + ir, cy + ir}, colAccent, 0, false, 0);
        }
        const int32_t x = cx + r + D(10);
        d.text(title, {x, card.Top + D(7), card.Right - D(8), card.Top + D(24)}, FontBodyB, running ? colMuted : colText,
               fmtSingleEllipsis);
        d.text(desc, {x, card.Top + D(24), card.Right - D(8), card.Bottom - D(4)}, FontSmall,
               running ? colDim : colMuted, fmtSingleEllipsis);
    }

    void remember() {
        const rect& R = L.remember;
        const LayoutState st = a.layoutState();
        const bool avail = st.rememberAvailable();
        const int32_t half = D(16) / 2, cy = R.Top + D(11);
        rect box{R.Left, cy - half, R.Left + D(16), cy + half};
        uint32_t border = colLine, fill = colCard;
        // A checked, available box takes the accent colours; an unavailable box gets the
        // background fill and a dim tick, whether checked or not.
        if (a.set.Remember && avail) border = colAccent, fill = colAccentEdge;
        if (!avail) fill = colBg;
        d.roundRect(box, D(4), fill, border, true);
        if (a.set.Remember) {
            uint32_t c = avail ? colOnAccent : colDim;
            int w = a.dpi / 96 + 1;
            // Two strokes draw the tick: from the left middle down to the lower middle, then up to
            // the upper right.
            d.line(box.Left + D(4), cy, box.Left + half, box.Bottom - D(4), c, w);
            d.line(box.Left + half, box.Bottom - D(4), box.Right - D(3), box.Top + D(4), c, w);
        }
        const int32_t x = R.Left + D(16) + D(10);
        d.text(T("remember"), {x, R.Top, R.Right, R.Top + D(18)}, FontBody, avail ? colText : colDim, fmtSingleEllipsis);
        d.text(rememberDesc(st), {x, R.Top + D(18), R.Right, R.Bottom}, FontSmall, avail ? colMuted : colDim, fmtWrap);
    }

    void roster() {
        auto peers = a.sess->PeerList();
        // Nothing is drawn without peers, or when the layout gave the roster no place.
        if (peers.empty() || !L.roster.laidOut()) return;
        const rect& R = L.roster;
        d.text(clientsText(static_cast<int>(peers.size())), {R.Left, R.Top, R.Right, R.Top + D(18)}, FontBodyB, colText,
               fmtSingleCentre);
        int32_t y = R.Top + D(18);
        for (const auto& p : peers) {
            d.text(p.IP.empty() ? T("unknown_ip") : p.IP, {R.Left, y, R.Right, y + D(15)}, FontSmall, colMuted,
                   fmtSingleCentreEllipsis);
            y += D(15);
        }
    }

    void qrBlock() {
        const rect& P = L.qrPanel;
        const bool paired = a.sess->status == StatusPaired;
        const uint32_t panel = paired ? colQRPaired : colWhite;
        d.roundRect(P, D(8), panel, 0, false);
        // While waiting, a ring whose colour follows pulse is drawn just outside the panel, then
        // the panel is drawn again on top so only the ring's border shows.
        if (a.sess->status == StatusWaiting && a.animate) {
            uint32_t ring = mix(colBg, colAccentMid, 0.35 + 0.35 * a.pulse);
            const int32_t g = D(3);
            d.roundRect({P.Left - g, P.Top - g, P.Right + g, P.Bottom + g}, D(10), colBg, ring, true);
            d.roundRect(P, D(8), panel, 0, false);
        }
        // The QR sits inside the panel with a margin on the top and left.
        if (a.qr && a.qr->hbm) blit(d.hdc(), a.qr->hbm, P.Left + D(8), P.Top + D(8), a.qr->size, a.qr->size);
    }
};

}  // namespace

void App::paint(HDC wdc, const RECT& client) {
    const int w = client.right - client.left, h = client.bottom - client.top;
    // Everything is drawn into a memory bitmap and copied out in one BitBlt, so partial frames
    // never reach the screen.
    HDC mem = CreateCompatibleDC(wdc);
    HBITMAP bmp = CreateCompatibleBitmap(wdc, w, h);
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    {
        dc d(mem, fnt);
        // A paint that comes before any measure builds the layout here.
        if (!lay) lay = std::make_unique<layout>(buildLayout(layoutState(), d));
        const layout& L = *lay;
        Painter p{*this, d, L, run->Running()};
        auto D = [this](int32_t v) { return dp(v, dpi); };

        d.roundRect(toRect(client), D(12), colBg, colLine, true);
        d.text(T("title"), L.title, FontTitle, colText, fmtSingle);
        d.text(T("tagline"), L.tag, FontBody, colMuted, fmtSingleEllipsis);
        {
            const rect& c = L.closeBtn;
            uint32_t col = hover == spotClose ? colText : colDim;
            int lw = dpi / 96 + 1, in = D(4);
            d.line(c.Left + in, c.Top + in, c.Right - in, c.Bottom - in, col, lw);
            d.line(c.Left + in, c.Bottom - in, c.Right - in, c.Top + in, col, lw);
        }
        d.line(L.title.Left, L.sep, client.right - D(16), L.sep, colLine, 1);
        p.mode(L.lan, T("mode_lan"), T("mode_lan_d"), !set.Remote, spotLAN);
        p.mode(L.remote, T("mode_remote"), T("mode_remote_d"), set.Remote, spotRemote);
        p.remember();
        // An install rectangle with a positive bottom replaces the start and stop button, and it
        // shows the starting text while an install is busy.
        if (L.install.Bottom <= 0) p.button(L.start, p.running ? T("stop") : T("start"), spotStart, true);
        else p.button(L.install, busy ? T("st_starting") : T("no_agent"), spotInstall, true);
        const Status st = sess->status;
        d.text(statusText(st), L.status, FontBody,
               st == StatusPaired ? colPaired : st == StatusWaiting ? colAccentMid : colStatus, fmtWrapCentre);
        p.roster();
        if (showPairing()) {
            p.qrBlock();
            if (sess->Persistent) d.text(T("saved_hint"), L.saved, FontSmall, colMuted, fmtWrapCentre);
            d.text(T("open_phone"), L.linkCap, FontSmall, colMuted, fmtWrapCentre);
            d.roundRect(L.url, D(6), colCard, colLine, true);
            d.text(sess->URL, {L.url.Left + D(8), L.url.Top, L.url.Right - D(8), L.url.Bottom}, FontMono, colStatus,
                   fmtLink);
            p.button(L.copy, copied ? T("copied") : T("copy"), spotCopy, false);
        }
        if (!errMsg.empty()) d.text(errMsg, L.errBox, FontSmall, colError, fmtWrapCentre);
        d.text(T("hint_tray"), L.hint, FontSmall, colDim, fmtCentre);
        BitBlt(wdc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    }
    // The dc and its pens and brushes are gone before the bitmap is deselected and deleted.
    SelectObject(mem, oldBmp);
    DeleteObject(bmp);
    DeleteDC(mem);
}

}  // namespace qv::tray
