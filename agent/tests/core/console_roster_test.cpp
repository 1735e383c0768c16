/*
 * Tests what the console and the Roster write. emit and emitBrightness write "@qv key=value"
 * status lines to standard output only in machine mode. Log lines go to standard error in both
 * modes. Roster keeps the set of connected phones by id. Each join or leave writes either a
 * coloured summary for a person or "peer=" and "clients=" status lines for a machine. Each test
 * checks the captured text byte for byte.
 */
#include <gtest/gtest.h>

#include <regex>

#include "capture.h"
#include "core/roster.h"
#include "fakes.h"

namespace qv {
namespace {

using test::ConsoleCapture;

// The inner scope ends the first capture, and with it its sinks, before the second one is
// installed. Values are written as given, with no escaping of "=" or spaces.
TEST(Console, StatusLinesOnlyInMachineMode) {
  {
    ConsoleCapture cap(false);
    emit("host", "pc");
    EXPECT_EQ(cap.out(), "");
  }
  ConsoleCapture cap(true);
  emit("url", "https://h/#k=a=b c");
  emit("clients", "0");
  EXPECT_EQ(cap.out(), "@qv url=https://h/#k=a=b c\n@qv clients=0\n");
}

// With no chooser nothing is written. With one backend, only the active id is written. With two or
// more, "brightends" follows, listing the ids in list order joined by commas.
TEST(Console, BrightnessReportNeedsChooserAndTwoMechanisms) {
  ConsoleCapture cap(true);
  test::FakeBrightener plain;
  emitBrightness(plain);
  EXPECT_EQ(cap.out(), "");
  test::FakeChooser ch;
  ch.active = "wmi";
  ch.list = {{"wmi", "WMI", "hw"}};
  plain.choice = &ch;
  emitBrightness(plain);
  EXPECT_EQ(cap.out(), "@qv brightness=wmi\n");
  cap.clear();
  ch.list.push_back({"gamma", "Gamma", "sw"});
  emitBrightness(plain);
  EXPECT_EQ(cap.out(), "@qv brightness=wmi\n@qv brightends=wmi,gamma\n");
}

// The log format switches between a date-and-time stamp and a time-only stamp at the next line
// written.
TEST(Console, LogLinesCarryDateTimeThenTimeOnly) {
  ConsoleCapture cap(true);  // the log is written in machine mode too
  logLine("first");
  logTimeOnly(true);
  logLine("second");
  logTimeOnly(false);
  EXPECT_TRUE(std::regex_match(
      cap.err(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d first\n\d\d:\d\d:\d\d second\n)")))
      << cap.err();
  EXPECT_EQ(cap.out(), "");
}

TEST(Roster, JoinJoinLeaveWithCounts) {
  ConsoleCapture cap(false);
  Roster r;
  r.Add(2, "10.0.0.2");
  r.Add(1, "");  // lower id joins later, without an address
  r.Remove(2);
  r.Remove(1);
  EXPECT_EQ(cap.out(),
            "\n  \x1b[1;32m●\x1b[0m phone connected from \x1b[36m10.0.0.2\x1b[0m   ·   1 phone connected\n"
            "    connected: 10.0.0.2\n"
            "\n  \x1b[1;32m●\x1b[0m phone connected   ·   2 phones connected\n"
            "    connected: unknown, 10.0.0.2\n"
            "\n  \x1b[1;31m○\x1b[0m phone disconnected from \x1b[36m10.0.0.2\x1b[0m   ·   1 phone connected\n"
            "    connected: unknown\n"
            "\n  \x1b[1;31m○\x1b[0m phone disconnected   ·   0 phones connected\n");
}

// Reset on an empty roster writes nothing, and neither does a second Reset. A non-empty Reset
// writes only "clients=0", with no leave lines. An empty address still leaves the trailing space
// after the id.
TEST(Roster, StatusLinesInMachineMode) {
  ConsoleCapture cap(true);
  Roster r;
  r.Reset();      // empty: nothing
  r.Remove(7);    // unknown id: nothing
  EXPECT_EQ(cap.out(), "");
  r.Add(5, "");
  r.Add(6, "1.2.3.4");
  r.Add(5, "5.6.7.8");  // same id again: replaced, count kept, lines still written
  r.Remove(6);
  r.Add(9, "x");
  r.Add(10, "y");
  r.Reset();
  r.Reset();
  EXPECT_EQ(cap.out(),
            "@qv peer=join 5 \n@qv clients=1\n"
            "@qv peer=join 6 1.2.3.4\n@qv clients=2\n"
            "@qv peer=join 5 5.6.7.8\n@qv clients=2\n"
            "@qv peer=leave 6\n@qv clients=1\n"
            "@qv peer=join 9 x\n@qv clients=2\n"
            "@qv peer=join 10 y\n@qv clients=3\n"
            "@qv clients=0\n");
}

}  // namespace
}  // namespace qv
