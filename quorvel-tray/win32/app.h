/*
 * Declares the tray program's shared state and the Win32 helpers around it. App holds the window,
 * fonts, layout, QR bitmap and popup animation values. It points at the session, runner, registry
 * and process host, which live elsewhere, and groups its methods into popup, agent, tray and
 * install work. Background jobs post wmAgentRescan with a heap RescanNote, which reaches onRescan
 * on the UI thread. gApp lets callbacks that carry no context reach the one App.
 */
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "layout.h"
#include "menu.h"
#include "protocol.h"
#include "runner.h"
#include "settings.h"

namespace qv::tray {

// Private window messages in the WM_APP range (0x8000 and up), so they cannot clash with system
// messages.
inline constexpr UINT wmTray = 0x8001;
inline constexpr UINT wmAgentOutput = 0x8002;
inline constexpr UINT wmAgentExit = 0x8003;
inline constexpr UINT wmAgentRescan = 0x8004;

// Timer ids passed to SetTimer and dispatched in App::onTimer.
inline constexpr UINT_PTR timerFade = 1, timerPulse = 2, timerCopied = 3;
// Identifies the notification area icon; anchorRect pairs it with hwnd to find the icon on screen.
inline constexpr UINT kTrayIconId = 0x5156;


// One font handle per FontId; free deletes each non-null handle and clears it.
struct fonts {
    HFONT f[FontCount] = {};
    void free();
};

struct qrBitmap {
    HBITMAP hbm = nullptr;
    // Side of the square bitmap in pixels, taken from the QR image width.
    int32_t size = 0;
    void free() {
        if (hbm) DeleteObject(hbm);
        hbm = nullptr;
    }
};

// Result handed from a background job to the UI thread with wmAgentRescan.
struct RescanNote {
    bool update = false;
    std::string text;  // install: error text; update: balloon text
};

// The one record of interface state; touched only on the UI thread.
struct App {
    HWND hwnd = nullptr;
    HINSTANCE hinst = nullptr;
    HICON hicon = nullptr;
    int32_t dpi = 96;
    fonts fnt;
    // Rebuilt by measure; paint builds one itself if it is still null.
    std::unique_ptr<layout> lay;
    bool visible = false;
    Session* sess = nullptr;
    Runner* run = nullptr;
    Settings set;
    // Null whenever no pairing code is shown or the last build produced no bitmap.
    std::unique_ptr<qrBitmap> qr;
    // URL the current QR was made from; rebuildQR compares it with the session URL to skip
    // rebuilding.
    std::string qrURL;
    // Upper bound on the QR side in pixels; relayout lowers it when the popup would not fit, and
    // rebuildQR resets it for each new URL.
    int32_t qrMax = 196;
    // Hotspot id under the cursor and the one being pressed; 0 means none, and hidePopup clears
    // both.
    int hover = 0;
    int pressed = 0;
    bool copied = false;
    bool busy = false;
    std::string errMsg;
    bool animate = true;
    // alpha runs from 0 to 1 during the fade-in; pulse stays between 0 and 1, following the sine
    // of pulsePhi.
    double alpha = 1, pulse = 0, pulsePhi = 0;
    // Final popup position; each fade tick places the window relative to it.
    int32_t targetX = 0, targetY = 0;
    Registry* reg = nullptr;
    ProcessHost* host = nullptr;
    bool menuOpen = false;  // the shell reports a right click twice (button up and context menu)

    // popup
    LayoutState layoutState() const;
    bool showPairing() const;
    void togglePopup();
    void showPopup();
    void hidePopup();
    void relayout();
    void measure();
    void refresh();
    void rebuildQR(bool forced);
    void syncPulse();
    void onTimer(UINT_PTR id);
    void onMouseMove(int x, int y);
    void click(int id);
    std::pair<int, bool> hitAt(int x, int y) const { return hitAt2(lay.get(), x, y); }
    void paint(HDC dc, const RECT& client);
    RECT anchorRect();
    RECT workArea(const RECT& anchor);
    void invalidate();
    void newFonts();

    // agent
    void startSession();
    void stopSession();
    void drainAgent();
    void onAgentExit();

    // tray icon and menu
    void trayAdd();
    void trayUpdate();
    void trayRemove();
    void trayBalloon(const std::string& title, const std::string& text);
    void showMenu();
    void command(int id);

    // install and update
    void installAgent();
    void updateAgent();
    void onRescan(RescanNote* note);
};

extern App* gApp;

// util
std::wstring u16(const std::string& s);
std::string u8(const std::wstring& s);
void copyU16(wchar_t* buf, size_t n, const std::string& s);
UINT registerMessage(const wchar_t* name);
bool singleInstanceTaken();
void makeDPIAware();
int32_t windowDPI(HWND w);
bool animationsEnabled();
std::string uiLanguage();
std::string errorText(DWORD code);
std::expected<std::string, std::string> exePath();

HBITMAP dibFromBGRA(const uint8_t* buf, int32_t w, int32_t h);
void blit(HDC dc, HBITMAP bm, int x, int y, int w, int h);
HICON makeIcon(int32_t size, Status st);
bool copyToClipboard(HWND w, const std::string& text);
HRGN roundRegion(int w, int h, int radius);

// window
bool createWindow(App& app);
int loop();
extern UINT gMsgTaskbarCreated;
extern UINT gMsgShowPopup;

}  // namespace qv::tray
