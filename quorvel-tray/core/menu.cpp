/*
 * Builds the tray menu as a flat list in which id 0 entries are separators. The start items are
 * grayed without an agent; Update is grayed without an agent or while it runs. Autostart carries
 * the check mark.
 */
#include "menu.h"

namespace qv::tray {

std::vector<MenuItem> menuItems(bool agentRunning, bool linkKnown, bool agentKnown, bool autostart) {
    std::vector<MenuItem> m;
    m.push_back({cmdShow, "menu_show"});
    m.push_back({});
    if (agentRunning) {
        m.push_back({cmdStop, "menu_stop"});
        if (linkKnown) m.push_back({cmdCopy, "menu_copy"});
    } else {
        m.push_back({cmdStartLAN, "menu_start_lan", !agentKnown});
        m.push_back({cmdStartRemote, "menu_start_rem", !agentKnown});
    }
    m.push_back({});
    m.push_back({cmdAutostart, "menu_autostart", false, autostart});
    m.push_back({cmdUpdate, "menu_update", !agentKnown || agentRunning});
    m.push_back({cmdWebsite, "menu_website"});
    m.push_back({});
    m.push_back({cmdQuit, "menu_quit"});
    return m;
}

}  // namespace qv::tray
