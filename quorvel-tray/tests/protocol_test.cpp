/*
 * Tests LineSplitter, which rebuilds whole lines from chunks of agent output, and Session, which
 * applies "@qv key=value" lines to status, link, QR path and phone roster. It also checks when
 * Changed is raised and when the OnPaired and OnDisconnect callbacks run.
 */
#include <gtest/gtest.h>

#include "protocol.h"

using namespace qv::tray;

TEST(LineSplitter, LineSplitAcrossReadsIsEmittedOnceWhole) {
    LineSplitter s;
    std::vector<std::string> got;
    auto emit = [&](std::string l) { got.push_back(std::move(l)); };
    // An incomplete line is held back until its newline arrives.
    s.Feed("@qv url=https://a", emit);
    EXPECT_TRUE(got.empty());
    s.Feed("/#k=x\r\n@qv status=wai", emit);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "@qv url=https://a/#k=x");
    // An empty line is still emitted, as "".
    s.Feed("ting\n\n", emit);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "@qv status=waiting");
    EXPECT_EQ(got[2], "");
    // A tail with no newline stays buffered and is not emitted.
    s.Feed("tail without newline", emit);
    EXPECT_EQ(got.size(), 3u);
}

TEST(LineSplitter, EveryTrailingCarriageReturnIsRemoved) {
    LineSplitter s;
    std::vector<std::string> got;
    // Every carriage return just before the newline is removed, while one inside the line is kept.
    s.Feed("a\r\r\nb\rc\n", [&](std::string l) { got.push_back(l); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "a");
    EXPECT_EQ(got[1], "b\rc");
}

TEST(Session, ValuesAndKeys) {
    Session s;
    // The value is everything after the first '=', so later '=' signs stay in the URL.
    s.Handle("@qv url=https://10.0.0.2:9783/#k=ab=c=");
    EXPECT_EQ(s.URL, "https://10.0.0.2:9783/#k=ab=c=");
    // Handle strips the trailing CR and LF itself.
    s.Handle("@qv qr=C:\\Temp\\quorvel-qr.png\r\n");
    EXPECT_EQ(s.QRPath, "C:\\Temp\\quorvel-qr.png");
    // The prefix must be exactly "@qv" and one space. An extra space makes the key " url", and
    // lines without the prefix or without '=' are ignored.
    s.Handle("@qv  url=https://other");  // key " url" is unknown
    EXPECT_EQ(s.URL, "https://10.0.0.2:9783/#k=ab=c=");
    s.Handle("@qvurl=https://other");
    s.Handle("qv url=https://other");
    s.Handle("@qv url");
    EXPECT_EQ(s.URL, "https://10.0.0.2:9783/#k=ab=c=");
    // An empty value clears the URL.
    s.Handle("@qv url=");
    EXPECT_EQ(s.URL, "");
    s.Handle("@qv persistent=1");
    EXPECT_TRUE(s.Persistent);
    // Only the exact value "1" sets persistent; "1 " is not trimmed and clears it.
    s.Handle("@qv persistent=1 ");
    EXPECT_FALSE(s.Persistent);
    // These keys, and status=starting while idle, change nothing visible and leave Changed false.
    s.Changed = false;
    s.Handle("@qv mode=lan");
    s.Handle("@qv room=ABC234");
    s.Handle("@qv event=view-start");
    s.Handle("@qv status=starting");
    EXPECT_FALSE(s.Changed);
    EXPECT_EQ(s.status, StatusIdle);
}

TEST(Session, StateTable) {
    Session s;
    int paired = 0, bye = 0;
    s.OnPaired = [&] { ++paired; };
    s.OnDisconnect = [&] { ++bye; };
    s.status = StatusStarting;
    s.Handle("@qv status=waiting");
    EXPECT_EQ(s.status, StatusWaiting);
    EXPECT_TRUE(s.Changed);
    s.Changed = false;
    s.Handle("@qv status=waiting");
    // Repeating the current status does not raise Changed.
    EXPECT_FALSE(s.Changed);  // already waiting
    s.Handle("@qv peer=join 1 192.168.1.40");
    s.Handle("@qv event=paired");
    // OnPaired runs for every paired event, even when the session is already paired.
    s.Handle("@qv event=paired");
    EXPECT_EQ(s.status, StatusPaired);
    EXPECT_EQ(paired, 2);  // a balloon each time
    s.Changed = false;
    s.Handle("@qv status=waiting");  // a reconnect's waiting line leaves paired
    EXPECT_EQ(s.status, StatusWaiting);
    s.Handle("@qv event=paired");
    // Disconnect returns to waiting, empties the roster and calls OnDisconnect once.
    s.Handle("@qv event=disconnect");
    EXPECT_EQ(s.status, StatusWaiting);
    EXPECT_TRUE(s.Peers.empty());
    EXPECT_EQ(bye, 1);
    s.URL = "x";
    s.Persistent = true;
    s.Peers[3] = "a";
    s.Changed = false;
    // Reset clears every field and raises Changed so the window is redrawn.
    s.Reset();
    EXPECT_EQ(s.status, StatusIdle);
    EXPECT_TRUE(s.URL.empty() && s.QRPath.empty() && !s.Persistent && s.Peers.empty() && s.Changed);
}

TEST(Session, PeerLines) {
    struct Case {
        const char* line;
        std::map<int64_t, std::string> want;
        bool changed;
    };
    // Each case starts from a roster holding phone 5 at 10.0.0.5.
    const Case cases[] = {
        {"@qv peer=join 7 10.0.0.7", {{5, "10.0.0.5"}, {7, "10.0.0.7"}}, true},
        {"@qv peer=join 7 ", {{5, "10.0.0.5"}, {7, ""}}, true},           // relay peer without address
        {"@qv peer=join   8   1.2.3.4 extra", {{5, "10.0.0.5"}, {8, "1.2.3.4"}}, true},
        {"@qv peer=join 5 10.9.9.9", {{5, "10.9.9.9"}}, true},
        {"@qv peer=join abc 10.0.0.7", {{5, "10.0.0.5"}}, false},        // id not a number
        {"@qv peer=join 7x", {{5, "10.0.0.5"}}, false},
        {"@qv peer=join ", {{5, "10.0.0.5"}}, false},
        {"@qv peer=join +9 ip", {{5, "10.0.0.5"}, {9, "ip"}}, true},
        {"@qv peer=leave 5", {}, true},
        {"@qv peer=leave  5 ", {}, true},
        {"@qv peer=leave 6", {{5, "10.0.0.5"}}, true},                   // absent: nothing visible
        {"@qv peer=leave x", {{5, "10.0.0.5"}}, false},
        {"@qv peer=hello 5", {{5, "10.0.0.5"}}, false},
        {"@qv clients=2", {{5, "10.0.0.5"}}, false},
        {"@qv clients=0", {}, true},
        {"@qv clients=00", {}, true},
        {"@qv clients=zero", {{5, "10.0.0.5"}}, false},
    };
    for (const auto& c : cases) {
        Session s;
        s.Peers[5] = "10.0.0.5";
        s.Handle(c.line);
        EXPECT_EQ(s.Peers, c.want) << c.line;
        EXPECT_EQ(s.Changed, c.changed) << c.line;
    }
}

// PeerList is ordered by ascending id whatever the join order, and a peer joined without an
// address has an empty IP.
TEST(Session, PeerListIsSortedById) {
    Session s;
    s.Handle("@qv peer=join 12 b");
    s.Handle("@qv peer=join 2 a");
    s.Handle("@qv peer=join 7");
    auto l = s.PeerList();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].ID, 2);
    EXPECT_EQ(l[1].ID, 7);
    EXPECT_EQ(l[1].IP, "");
    EXPECT_EQ(l[2].ID, 12);
}
