/*
 * Starts, stops and follows the agent session for App. The runner's output and exit callbacks
 * capture only the window handle and post wmAgentOutput or wmAgentExit, so session updates run
 * later in the window procedure through drainAgent and onAgentExit.
 */
#include <windows.h>

#include "app.h"
#include "i18n.h"

namespace qv::tray {

void App::startSession() {
    if (run->Running()) return;
    errMsg.clear();
    sess->Reset();
    HWND w = hwnd;
    auto r = run->Start(
        set.Remote, set.Remember, [w] { PostMessageW(w, wmAgentOutput, 0, 0); },
        [w] { PostMessageW(w, wmAgentExit, 0, 0); });
    if (r) sess->status = StatusStarting;
    else errMsg = run->Path.empty() ? T("no_agent") : r.error();
    refresh();
}

void App::stopSession() { run->Stop(); }

void App::drainAgent() {
    while (auto line = run->lines().poll()) sess->Handle(*line);
    if (sess->Changed) {
        sess->Changed = false;
        refresh();
    }
}

void App::onAgentExit() {
    // Lines still queued are handled before the reset, so none are lost.
    drainAgent();
    sess->Reset();
    sess->Changed = false;
    refresh();
}

}  // namespace qv::tray
