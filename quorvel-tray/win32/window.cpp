/*
 * Creates the popup window and runs the message loop, routing every message to the single App in
 * gApp. The window procedure turns mouse input into hover, press and click calls, re-adds the tray
 * icon when the taskbar is recreated, and rebuilds fonts, QR code and icon on DPI changes. It also
 * forwards tray and agent notifications posted from elsewhere.
 */
#include <windows.h>
#include <windowsx.h>

#include "app.h"

namespace qv::tray {

App* gApp = nullptr;
UINT gMsgTaskbarCreated = 0;
UINT gMsgShowPopup = 0;

static LRESULT CALLBACK wndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    App* a = gApp;
    // Until gApp and its hwnd are set, which includes messages sent during CreateWindowExW,
    // everything goes to the default handler.
    if (!a || !a->hwnd) return DefWindowProcW(w, msg, wp, lp);
    switch (msg) {
    case WM_DESTROY:
        a->run->Stop();
        PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        // Losing activation (wParam 0) hides the popup, so clicking outside closes it.
        if (wp == 0) a->hidePopup();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT rc;
        GetClientRect(w, &rc);
        a->paint(dc, rc);
        EndPaint(w, &ps);
        return 0;
    }
    // Close only hides the popup; the window is destroyed through the quit command.
    case WM_CLOSE: a->hidePopup(); return 0;
    // The background erase is skipped and left to paint.
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
        if (a->lay) {
            if (const hotspot* s = findSpot(*a->lay, a->hover); s && s->enabled) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return 1;
            }
        }
        return DefWindowProcW(w, msg, wp, lp);
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE) a->hidePopup();
        return 0;
    case WM_COMMAND: a->command(LOWORD(wp)); return 0;
    case WM_TIMER: a->onTimer(wp); return 0;
    case WM_MOUSEMOVE: a->onMouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return 0;
    case WM_LBUTTONDOWN: {
        auto [id, enabled] = a->hitAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        if (id && enabled) {
            a->pressed = id;
            a->invalidate();
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        auto [id, enabled] = a->hitAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        int pressed = a->pressed;
        // A click fires only when the release lands on the same enabled hotspot that was pressed.
        if (id && enabled && id == pressed) a->click(id);
        a->pressed = 0;
        a->invalidate();
        return 0;
    }
    case WM_MOUSELEAVE:
        if (a->hover != 0) {
            a->hover = 0;
            a->invalidate();
        }
        return 0;
    case WM_DPICHANGED:
        a->dpi = LOWORD(wp);
        a->fnt.free();
        a->newFonts();
        // Same scale as createWindow: at 144 dpi, 144 * 196 / 96 = 294.
        a->qrMax = a->dpi * 196 / 96;
        a->rebuildQR(true);
        a->trayUpdate();
        a->refresh();
        return 0;
    case wmTray:
        switch (LOWORD(lp)) {
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP: a->showMenu(); break;
        case WM_LBUTTONUP: a->togglePopup(); break;
        default: break;
        }
        return 0;
    case wmAgentOutput: a->drainAgent(); return 0;
    case wmAgentExit: a->onAgentExit(); return 0;
    case wmAgentRescan: a->onRescan(reinterpret_cast<RescanNote*>(lp)); return 0;
    default: break;
    }
    // Explorer broadcasts TaskbarCreated after it restarts, and the icon must then be added again.
    if (gMsgTaskbarCreated && msg == gMsgTaskbarCreated) {
        a->trayAdd();
        return 0;
    }
    if (gMsgShowPopup && msg == gMsgShowPopup) {
        a->showPopup();
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

bool createWindow(App& a) {
    a.hinst = GetModuleHandleW(nullptr);
    gMsgTaskbarCreated = registerMessage(L"TaskbarCreated");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DROPSHADOW;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = a.hinst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"QuorvelTrayWindow";
    if (!RegisterClassExW(&wc)) return false;
    HWND w = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"QuorvelTrayWindow", L"Quorvel",
                             WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, a.hinst, nullptr);
    if (!w) return false;
    a.hwnd = w;
    a.dpi = windowDPI(w);
    a.qrMax = a.dpi * 196 / 96;
    a.newFonts();
    // Alpha 255 is fully opaque; a layered window is not shown until its attributes are set.
    SetLayeredWindowAttributes(w, 0, 255, LWA_ALPHA);
    return true;
}

int loop() {
    MSG m;
    // The loop stops on WM_QUIT (0) and on error (-1).
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

}  // namespace qv::tray
