/*
 * Tests the window geometry that buildLayout derives from a LayoutState and a Measurer, at 96 and
 * 144 dpi. It also covers hit testing, popup placement next to a tray anchor, QR shrinking for
 * short work areas, colour and font helpers, and the tray menu items. FakeMeasurer records the
 * width that each measure call is offered, so wrapping widths can be checked.
 */
#include <gtest/gtest.h>

#include "i18n.h"
#include "layout.h"
#include "menu.h"

using namespace qv::tray;

namespace {

// One text line per call, its height following the font size at the DPI in use.
class FakeMeasurer : public Measurer {
public:
    explicit FakeMeasurer(int32_t dpi) : dpi_(dpi) {}
    // For FontBody at 96 dpi, fontHeight is -15, so a non-empty line measures 15*4/3 = 20 px.
    int32_t measure(const std::string& text, FontId font, int32_t width, unsigned) override {
        widths.push_back(width);
        return text.empty() ? 0 : -fontHeight(font, dpi_) * 4 / 3;
    }
    std::vector<int32_t> widths;

private:
    int32_t dpi_;
};

// Running agent that waits for a phone with a known link. The QR side is 185 dp, which is 277 px
// at 144 dpi.
LayoutState waiting(int32_t dpi) {
    LayoutState st;
    st.dpi = dpi;
    st.agentKnown = st.agentRunning = st.agentRemember = true;
    st.status = StatusWaiting;
    st.url = "https://192.168.1.20:9783/#k=abc";
    st.qrSize = 185 * dpi / 96;
    return st;
}

}  // namespace

TEST(Layout, ScalesWithDpi) {
    for (int32_t dpi : {96, 144}) {
        FakeMeasurer m(dpi);
        layout L = buildLayout(waiting(dpi), m);
        // Padding is 16 dp and width 320 dp, which gives 24 and 480 at 144 dpi.
        const int32_t pad = dpi == 96 ? 16 : 24;
        EXPECT_EQ(L.width, dpi == 96 ? 320 : 480);
        EXPECT_EQ(L.title.Left, pad);
        EXPECT_EQ(L.title.Top, pad);
        EXPECT_EQ(L.lan.Right, L.width - pad);
        // Each spacing goes through dp on its own, so the rounding matches what buildLayout does
        // term by term.
        EXPECT_EQ(L.sep, pad + dp(22, dpi) + dp(17, dpi) + dp(12, dpi));
        EXPECT_EQ(L.lan.Top, L.sep + dp(12, dpi));
        EXPECT_EQ(L.remote.Top, L.lan.Bottom + dp(8, dpi));
        EXPECT_EQ(L.start.Bottom - L.start.Top, dp(38, dpi));
        EXPECT_FALSE(L.install.laidOut());
        // QR panel centred, 8 dp around the bitmap
        EXPECT_EQ(L.qrPanel.Right - L.qrPanel.Left, 185 * dpi / 96 + 2 * dp(8, dpi));
        EXPECT_EQ(L.qrPanel.Left, (L.width - (L.qrPanel.Right - L.qrPanel.Left)) / 2);
        EXPECT_TRUE(L.url.laidOut() && L.copy.laidOut() && L.linkCap.laidOut());
        EXPECT_FALSE(L.saved.laidOut());
        EXPECT_EQ(L.height, L.hint.Bottom + pad);
        // The first measured width is the content width less 26 dp: at 96 dpi, 320 - 32 - 26 =
        // 262.
        EXPECT_EQ(m.widths.front(), L.width - 2 * pad - (dp(16, dpi) + dp(10, dpi)));
    }
    // 18 dp + 15 dp is two divisions: at 120 dpi 22 + 18, not 41.
    EXPECT_EQ(dp(18, 120) + dp(15, 120), 40);
}

TEST(Layout, OptionalBlocks) {
    FakeMeasurer m(96);
    // A default state has agentKnown false, which brings up the install block and hides the start
    // button, QR panel and roster.
    LayoutState st;  // no agent found
    st.errMsg = "Agent not found. Install the Quorvel agent.";
    layout L = buildLayout(st, m);
    EXPECT_TRUE(L.install.laidOut());
    EXPECT_FALSE(L.start.laidOut());
    EXPECT_FALSE(L.qrPanel.laidOut());
    EXPECT_FALSE(L.roster.laidOut());
    EXPECT_TRUE(L.errBox.laidOut());
    EXPECT_EQ(rememberDesc(st), T("remember_d"));
    // only the close cross, the cards and the install button react
    for (const auto& s : L.spots) {
        // Only laid-out spots are checked, since the others have zero rects.
        bool expect = s.id == spotClose || s.id == spotLAN || s.id == spotRemote || s.id == spotInstall;
        if (s.r.laidOut()) {
            EXPECT_EQ(s.enabled, expect) << s.id;
        }
    }

    LayoutState p = waiting(96);
    p.status = StatusPaired;
    p.persistent = true;
    p.peers = 2;
    layout P = buildLayout(p, m);
    // At 96 dpi the roster is 18 px plus 15 px per peer: 48 for two phones.
    EXPECT_EQ(P.roster.Bottom - P.roster.Top, 18 + 2 * 15);
    EXPECT_TRUE(P.saved.laidOut());
    EXPECT_EQ(P.qrPanel.Top, P.roster.Bottom + 6);

    LayoutState old = waiting(96);
    old.agentRemember = false;
    EXPECT_EQ(rememberDesc(old), T("remember_old"));
}

TEST(Layout, HitTesting) {
    FakeMeasurer m(96);
    LayoutState st = waiting(96);
    layout L = buildLayout(st, m);
    // A null layout hits nothing and reports the spot as disabled.
    EXPECT_EQ(hitAt2(nullptr, 50, 50), std::make_pair(0, false));
    EXPECT_EQ(hitAt2(&L, L.lan.Left, L.lan.Top), std::make_pair(int(spotLAN), false));  // agent runs
    // Rects include their left and top edges but not their right edge.
    EXPECT_EQ(hitAt2(&L, L.lan.Right, L.lan.Top).first, 0);  // right edge excluded
    EXPECT_EQ(hitAt2(&L, L.start.Left + 5, L.start.Bottom - 1), std::make_pair(int(spotStart), true));
    EXPECT_EQ(hitAt2(&L, L.copy.Left + 5, L.copy.Top + 5), std::make_pair(int(spotCopy), true));
    EXPECT_EQ(hitAt2(&L, L.closeBtn.Left + 2, L.closeBtn.Top + 2), std::make_pair(int(spotClose), true));
    // The origin hits nothing even though every spot that is not laid out has a zero rect there.
    EXPECT_EQ(hitAt2(&L, 0, 0).first, 0);
    // the install spot is not laid out and never hit, even at (0, 0) of its zero rect
    st.agentRunning = false;
    st.remote = true;
    L = buildLayout(st, m);
    // The remember toggle is enabled only while the agent is stopped and remote mode is chosen.
    EXPECT_EQ(hitAt2(&L, L.remember.Left + 1, L.remember.Top + 1), std::make_pair(int(spotRemember), true));
    st.remote = false;
    L = buildLayout(st, m);
    EXPECT_EQ(hitAt2(&L, L.remember.Left + 1, L.remember.Top + 1), std::make_pair(int(spotRemember), false));
}

TEST(Layout, Placement) {
    // A 1920x1040 work area, with the taskbar taking the bottom 40 px of a 1080 screen.
    const rect work{0, 0, 1920, 1040};
    struct Case {
        const char* name;
        rect anchor, work;
        int32_t x, y;
    };
    // In the first case the popup lines up with the anchor's right edge, 1824 - 320 = 1504. It is
    // then held 8 px inside the work area's bottom: 1040 - 600 - 8 = 432.
    const Case cases[] = {
        {"taskbar bottom, clamped to work area", {1800, 1045, 1824, 1069}, work, 1504, 432},
        {"taskbar top: below the icon", {1800, 4, 1824, 28}, {0, 40, 1920, 1080}, 1504, 48},
        {"taskbar left: right of the icon", {10, 900, 34, 924}, {48, 0, 1920, 1080}, 56, 292},
        {"taskbar left, wide work area", {60, 900, 84, 924}, {48, 0, 1920, 1080}, 92, 292},
        {"clamped right edge", {1900, 1045, 1930, 1069}, work, 1592, 432},
        {"upper half: below", {1800, 300, 1824, 324}, work, 1504, 332},
        {"cursor, zero size", {960, 540, 960, 540}, {0, 0, 1920, 1080}, 640, 8},
    };
    for (const auto& c : cases) {
        auto [x, y] = place(320, 600, c.anchor, c.work, 96);
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
    }
}

// nullopt means the popup already fits or the QR is at its floor. In the second case a 700 px
// popup in a 700 px work area drops the QR from 196 to 172.
TEST(Layout, QRShrinksToFitShortWorkArea) {
    EXPECT_EQ(fitQRLimit(700, {0, 0, 1920, 1040}, 196, 96), std::nullopt);
    EXPECT_EQ(fitQRLimit(700, {0, 0, 1366, 700}, 196, 96), std::optional<int32_t>(196 - 24));
    EXPECT_EQ(fitQRLimit(900, {0, 0, 1366, 600}, 196, 96), std::optional<int32_t>(96));  // floor 96 dp
    EXPECT_EQ(fitQRLimit(900, {0, 0, 1366, 600}, 96, 96), std::nullopt);             // already at floor
    EXPECT_EQ(fitQRLimit(1200, {0, 0, 1366, 700}, 294, 144), std::optional<int32_t>(144));
}

TEST(Theme, MixAndTexts) {
    EXPECT_EQ(mix(0x000000, 0xFFFFFF, 0), 0x000000u);
    EXPECT_EQ(mix(0x000000, 0xFFFFFF, 1), 0xFFFFFFu);
    EXPECT_EQ(mix(0x15151C, 0x3E4618, 0.45), 0x272B1Au);
    EXPECT_EQ(mix(0x3E4618, 0x000000, 0.2), 0x323813u);
    EXPECT_EQ(toColorRef(0x0E0E13), 0x130E0Eu);
    EXPECT_EQ(fontHeight(FontTitle, 96), -19);
    // FontSmall at 144 dpi gives 9.5*144/72 = 19, plus 0.5 truncates to 19.
    EXPECT_EQ(fontHeight(FontSmall, 144), -19);
    setLang("en");
    EXPECT_EQ(statusText(StatusPaired), "Phone connected");
    EXPECT_EQ(statusText(StatusIdle), "Stopped");
    EXPECT_EQ(tooltip(StatusWaiting), "Quorvel \u2014 waiting for a phone");
}

// The arguments, in order, are: running, link known, agent found, autostart on. Entries with id 0
// sit between the groups.
TEST(Menu, ItemsFollowTheAgentState) {
    auto ids = [](const std::vector<MenuItem>& m) {
        std::vector<int> v;
        for (const auto& it : m) v.push_back(it.id);
        return v;
    };
    using V = std::vector<int>;
    // idle with an agent: the two start items, never Stop or Copy
    auto idle = menuItems(false, true, true, false);
    EXPECT_EQ(ids(idle), (V{cmdShow, 0, cmdStartLAN, cmdStartRemote, 0, cmdAutostart, cmdUpdate, cmdWebsite, 0, cmdQuit}));
    EXPECT_FALSE(idle[2].grayed);
    EXPECT_FALSE(idle[6].grayed);
    // running: Stop, and Copy once the link is known; update grayed while it runs
    EXPECT_EQ(ids(menuItems(true, false, true, false)),
              (V{cmdShow, 0, cmdStop, 0, cmdAutostart, cmdUpdate, cmdWebsite, 0, cmdQuit}));
    auto running = menuItems(true, true, true, true);
    EXPECT_EQ(ids(running), (V{cmdShow, 0, cmdStop, cmdCopy, 0, cmdAutostart, cmdUpdate, cmdWebsite, 0, cmdQuit}));
    // Index 5 is the autostart item and index 6 the update item in this list.
    EXPECT_TRUE(running[5].checked);
    EXPECT_TRUE(running[6].grayed);
    // no agent found: start items and update grayed rather than hidden
    auto none = menuItems(false, false, false, false);
    EXPECT_TRUE(none[2].grayed && none[3].grayed && none[6].grayed);
    EXPECT_FALSE(none[5].checked);
}
