#include <windows.h>

#include <thread>

#include "agent_win.h"
#include "app.h"
#include "build_settings.h"
#include "http_winhttp.h"
#include "i18n.h"
#include "install.h"

namespace qv::tray {

// The jobs run on their own threads, touch nothing of App and hand their result over with
// wmAgentRescan; the UI thread owns the note from then on.
void App::installAgent() {
    if (busy) return;
    busy = true;
    errMsg.clear();
    invalidate();
    HWND w = hwnd;
    std::string folder = installFolder(envVar("LOCALAPPDATA"));
    std::thread([w, folder] {
        WinHttpClient http;
        auto r = InstallAgent(http, kRelayHost, folder);
        auto* note = new RescanNote{false, r ? std::string() : r.error()};
        if (!PostMessageW(w, wmAgentRescan, 0, reinterpret_cast<LPARAM>(note))) delete note;
    }).detach();
}

void App::updateAgent() {
    if (busy || run->Path.empty()) return;
    busy = true;
    HWND w = hwnd;
    std::string path = run->Path;
    // T() reads an immutable table chosen before the window existed, so the thread may use it.
    std::thread([w, path] {
        WinProcessHost host;
        std::string text = updateBalloon(UpdateAgent(host, path));
        auto* note = new RescanNote{true, text};
        if (!PostMessageW(w, wmAgentRescan, 0, reinterpret_cast<LPARAM>(note))) delete note;
    }).detach();
}

void App::onRescan(RescanNote* raw) {
    std::unique_ptr<RescanNote> note(raw);
    const bool update = note && note->update;
    if (update) errMsg.clear();
    else if (note && !note->text.empty()) errMsg = note->text;
    busy = false;
    run->Rescan();
    if (!run->Path.empty() && errMsg == T("no_agent")) errMsg.clear();
    refresh();
    if (update) trayBalloon(T("title"), note->text);
}

}  // namespace qv::tray
