#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent_win.h"
#include "app.h"
#include "cli.h"
#include "i18n.h"
#include "image.h"
#include "registry_win.h"

using namespace qv::tray;

namespace {

// A GUI program has no console; print to the one we were started from, or to redirected handles.
void writeStd(DWORD which, const std::string& text) {
    if (text.empty()) return;
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        AttachConsole(ATTACH_PARENT_PROCESS);
        h = GetStdHandle(which);
    }
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        std::wstring w = u16(text);
        DWORD n = 0;
        WriteConsoleW(h, w.c_str(), static_cast<DWORD>(w.size()), &n, nullptr);
    } else {
        DWORD n = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The main thread creates the window and runs the loop; everything that touches App stays here.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv && i < argc; ++i) args.push_back(u8(argv[i]));
    if (argv) LocalFree(argv);

    CliResult cli = parseCommandLine(args);
    if (!cli.opts) {
        writeStd(STD_OUTPUT_HANDLE, cli.out);
        writeStd(STD_ERROR_HANDLE, cli.err);
        return cli.exitCode;
    }
    const Options& o = *cli.opts;

    setLang(chooseLanguage(o.lang, envVar("QUORVEL_LANG"), uiLanguage));
    gMsgShowPopup = registerMessage(L"QuorvelTray.ShowPopup");
    if (singleInstanceTaken()) {
        PostMessageW(HWND_BROADCAST, gMsgShowPopup, 0, 0);
        return 0;
    }
    if (!o.agent.empty()) SetEnvironmentVariableW(L"QUORVEL_AGENT", u16(o.agent).c_str());
    makeDPIAware();

    static Session sess;
    static WinProcessHost host;
    static WinAgentLocator locator;
    static Runner run(host, locator);
    static WinRegistry reg;
    Settings set = loadSettings(reg);
    bool animate = animationsEnabled();

    static App app;
    app.sess = &sess;
    app.run = &run;
    app.set = set;
    app.dpi = 96;
    app.animate = animate;
    app.reg = &reg;
    app.host = &host;
    gApp = &app;

    sess.OnPaired = [] { gApp->trayBalloon(T("title"), T("balloon_paired")); };
    sess.OnDisconnect = [] { gApp->trayBalloon(T("title"), T("balloon_bye")); };
    if (run.Path.empty()) app.errMsg = T("no_agent");

    if (!createWindow(app)) return 1;
    app.hicon = makeIcon(trayIconPx(app.dpi), StatusIdle);
    app.trayAdd();

    std::string start = o.start;
    for (auto& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (start == "lan" || start == "remote") {
        app.set.Remote = start == "remote";
        app.startSession();
    }
    if (o.window) app.showPopup();

    loop();
    app.trayRemove();
    // Skip the static destructors: the runner's threads need not be joined, and the job handle
    // closing with the process ends the agent if it still runs.
    ExitProcess(0);
}
