/*
 * Builds the tray icon and popup menu and keeps the notification-area entry in step with App.
 * makeIcon decodes an embedded PNG, resizes it, marks the status with a dot and turns the pixels
 * into an HICON. trayAdd, trayUpdate and trayRemove manage the entry through Shell_NotifyIconW and
 * share the hicon field. showMenu passes the chosen id to command, which also serves WM_COMMAND.
 */
#include <windows.h>
#include <shellapi.h>

#include "agent_win.h"
#include "app.h"
#include "build_settings.h"
#include "i18n.h"
#include "image.h"
#include "resources.h"

namespace qv::tray {

HBITMAP dibFromBGRA(const uint8_t* buf, int32_t w, int32_t h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = w;
    // A negative height makes a top-down DIB, so the first row in buf is the image's top row.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP hbm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!hbm) return nullptr;
    if (!bits) {
        DeleteObject(hbm);
        return nullptr;
    }
    // Copies width × height × 4 bytes, e.g. 4096 for a 32 × 32 image; buf must hold at least that
    // many.
    std::copy_n(buf, static_cast<size_t>(w) * h * 4, static_cast<uint8_t*>(bits));
    return hbm;
}

void blit(HDC dc, HBITMAP bm, int x, int y, int w, int h) {
    HDC mem = CreateCompatibleDC(dc);
    if (!mem) return;
    HGDIOBJ old = SelectObject(mem, bm);
    BitBlt(dc, x, y, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

static std::optional<Image> embeddedIcon(int32_t source) {
    // Sizes 16, 24, 32 and 48 map to their own resource; any other value falls through to the
    // 64-pixel image.
    int id = source == 16 ? QV_RES_ICON16 : source == 24 ? QV_RES_ICON24 : source == 32 ? QV_RES_ICON32
           : source == 48 ? QV_RES_ICON48 : QV_RES_ICON64;
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!r) return std::nullopt;
    HGLOBAL g = LoadResource(nullptr, r);
    const void* p = g ? LockResource(g) : nullptr;
    DWORD n = SizeofResource(nullptr, r);
    if (!p || !n) return std::nullopt;
    return decodePNG(std::string(static_cast<const char*>(p), n));
}

HICON makeIcon(int32_t size, Status st) {
    auto img = embeddedIcon(pickSource(size));
    if (!img) return nullptr;
    if (img->w != size) img = resizeBox(*img, size);
    if (auto c = dotColour(st)) drawDot(*img, *c);
    Pixels px = iconBGRA(*img);
    HBITMAP colour = dibFromBGRA(px.bgra.data(), px.width, px.height);
    if (!colour) return nullptr;
    // An all-zero monochrome mask with rows rounded up to 4 bytes: for 24 pixels, (24 + 31) / 32 *
    // 4 = 4 bytes per row, 96 bytes in all.
    std::vector<uint8_t> maskBits(static_cast<size_t>((px.width + 31) / 32 * 4) * px.height, 0);
    HBITMAP mask = CreateBitmap(px.width, px.height, 1, 1, maskBits.data());
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmMask = mask;
    ii.hbmColor = colour;
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect keeps its own copies of the bitmaps, so both are deleted here; the
    // returned icon belongs to the caller.
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

static NOTIFYICONDATAW trayData(App& a, UINT flags) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = a.hwnd;
    d.uID = kTrayIconId;
    d.uFlags = flags;
    d.uCallbackMessage = wmTray;
    d.hIcon = a.hicon;
    // The tooltip is cut to szTip's 128 wide chars, NUL included.
    copyU16(d.szTip, 128, tooltip(a.sess->status));
    return d;
}

void App::trayAdd() {
    NOTIFYICONDATAW d = trayData(*this, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    Shell_NotifyIconW(NIM_ADD, &d);
    // Set after NIM_ADD; version 4 makes the callback's low lParam word carry the mouse or menu
    // event that the window procedure switches on.
    d.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &d);
}

void App::trayUpdate() {
    // The old icon is destroyed only after the shell has the new one; if makeIcon fails, hicon
    // becomes null.
    HICON old = hicon;
    hicon = makeIcon(trayIconPx(dpi), sess->status);
    NOTIFYICONDATAW d = trayData(*this, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    Shell_NotifyIconW(NIM_MODIFY, &d);
    if (old) DestroyIcon(old);
}

void App::trayRemove() {
    NOTIFYICONDATAW d = trayData(*this, 0);
    Shell_NotifyIconW(NIM_DELETE, &d);
    if (hicon) DestroyIcon(hicon);
    hicon = nullptr;
}

void App::trayBalloon(const std::string& title, const std::string& text) {
    NOTIFYICONDATAW d = trayData(*this, NIF_INFO | NIF_ICON);
    copyU16(d.szInfoTitle, 64, title);
    copyU16(d.szInfo, 256, text);
    d.dwInfoFlags = NIIF_USER;
    Shell_NotifyIconW(NIM_MODIFY, &d);
}

void App::showMenu() {
    // With NOTIFYICON_VERSION_4 one right click brings WM_RBUTTONUP and WM_CONTEXTMENU; the second
    // arrives inside the first menu's modal loop and must not open a nested menu (a command chosen
    // there would run while the outer menu still owns the loop, which then eats our WM_QUIT).
    if (menuOpen) return;
    HMENU m = CreatePopupMenu();
    if (!m) return;
    for (const MenuItem& it : menuItems(run->Running(), !sess->URL.empty(), !run->Path.empty(),
                                        autostartEnabled(*reg, exePath()))) {
        if (it.id == 0) {
            AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (it.grayed ? MF_GRAYED : 0) | (it.checked ? MF_CHECKED : 0);
        AppendMenuW(m, flags, static_cast<UINT_PTR>(it.id), u16(T(it.key)).c_str());
    }

    POINT p{};
    GetCursorPos(&p);
    // The window is brought to the foreground so that the menu closes when the user clicks
    // elsewhere, and WM_NULL is posted after the menu returns; both follow the usual pattern for
    // tray menus.
    SetForegroundWindow(hwnd);
    menuOpen = true;
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, so command runs after the
    // menu is gone and menuOpen is cleared; 0 means the menu was dismissed.
    int id = TrackPopupMenu(m, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RETURNCMD, p.x, p.y, 0, hwnd, nullptr);
    menuOpen = false;
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(m);
    if (id != 0) command(id);
}

void App::command(int id) {
    switch (id) {
    case cmdShow: showPopup(); break;
    case cmdStartLAN:
        // The choice is saved before starting; if a session is already running, startSession
        // returns early and the choice applies to the next start.
        set.Remote = false;
        set.save(*reg);
        startSession();
        break;
    case cmdStartRemote:
        set.Remote = true;
        set.save(*reg);
        startSession();
        break;
    case cmdStop: run->Stop(); break;
    case cmdCopy: copyToClipboard(hwnd, sess->URL); break;
    case cmdAutostart: (void)setAutostart(*reg, !autostartEnabled(*reg, exePath()), exePath()); break;
    case cmdUpdate: updateAgent(); break;
    case cmdWebsite: ShellExecuteW(nullptr, L"open", u16(kWebsiteURL).c_str(), nullptr, nullptr, SW_SHOW); break;
    case cmdQuit:
        // DestroyWindow leads to WM_DESTROY, which stops the runner again and posts the quit
        // message.
        run->Stop();
        DestroyWindow(hwnd);
        break;
    default: break;
    }
}

bool copyToClipboard(HWND w, const std::string& text) {
    if (text.empty()) return false;
    if (!OpenClipboard(w)) return false;
    struct Closer {
        ~Closer() { CloseClipboard(); }
    } closer;
    EmptyClipboard();
    std::wstring u = u16(text);
    size_t n = u.size() + 1;
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(wchar_t));
    if (!mem) return false;
    void* p = GlobalLock(mem);
    if (!p) {
        GlobalFree(mem);
        return false;
    }
    std::copy_n(u.c_str(), n, static_cast<wchar_t*>(p));
    GlobalUnlock(mem);
    // Once SetClipboardData succeeds the system owns mem, so it is freed only on failure.
    if (!SetClipboardData(CF_UNICODETEXT, mem)) {
        GlobalFree(mem);
        return false;
    }
    return true;
}

}  // namespace qv::tray
