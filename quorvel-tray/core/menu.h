#pragma once
#include <string>
#include <vector>

namespace qv::tray {

enum MenuCmd { cmdShow = 100, cmdStartLAN, cmdStartRemote, cmdStop, cmdCopy, cmdAutostart, cmdUpdate, cmdWebsite, cmdQuit };

struct MenuItem {
    int id = 0;           // 0 for a separator
    std::string key;      // string key of the label
    bool grayed = false;
    bool checked = false;
};

// The tray icon's context menu for the current state, top to bottom.
std::vector<MenuItem> menuItems(bool agentRunning, bool linkKnown, bool agentKnown, bool autostart);

}  // namespace qv::tray
