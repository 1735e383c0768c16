/*
 * Tests the command-driven device backends and the process runner beneath them. FakeRunner takes
 * the place of the CommandRunner: it records each run's time limit, argument list and input and
 * returns one canned RunResult. This lets the WMI brightness and command clipboard tests check the
 * exact PowerShell command lines and error handling. The RunOut tests start real shell processes
 * through platform::runOut and runRaw, and the sysfs test builds a backlight folder under the temp
 * directory.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "devices/exec_clipper.h"
#include "devices/wmi_bright.h"
#include "devices/x11/sysfs_bright.h"
#include "platform/platform.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct Run {
  std::chrono::milliseconds limit;
  std::vector<std::string> argv;
  std::string input;
};

// A runner that records each run and answers from a script.
struct FakeRunner {
  std::vector<Run> runs;
  platform::RunResult answer;
  CommandRunner fn() {
    // The lambda captures this, so the returned runner must not outlive the FakeRunner; every call
    // returns the same answer.
    return [this](std::chrono::milliseconds l, const std::vector<std::string>& a, std::string_view in) {
      runs.push_back({l, a, std::string(in)});
      return answer;
    };
  }
};

// The argument list the backends are expected to pass for a PowerShell command.
std::vector<std::string> ps(const std::string& cmd) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-Command", cmd};
}

TEST(WmiBright, QueryLinesParse) {
  // Each line is "instance|level". The name is the second backslash-separated part of the
  // instance, the level follows the last bar, and a non-numeric level becomes -1. Lines without a
  // bar and blank lines are skipped, and CR and surrounding spaces are tolerated.
  auto list = parseWmiScreens(
      "DISPLAY\\ABC1234\\4&2d5e5d&0&UID265988_0|40\r\n"
      "  NOBACKSLASH|high  \n"
      "no bar at all\n"
      "\n"
      "DISPLAY\\\\x|a|75\n");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "ABC1234");
  EXPECT_EQ(list[0].Pct, 40);
  EXPECT_EQ(list[1].Name, "");
  EXPECT_EQ(list[1].Pct, -1);
  EXPECT_EQ(list[2].Name, "") << "empty second part";
  EXPECT_EQ(list[2].Pct, 75) << "the number follows the last bar";
  EXPECT_EQ(wmiMonName("A\\B"), "B");
  EXPECT_EQ(wmiMonName("A"), "");
}

TEST(WmiBright, CommandTextsThroughPowerShell) {
  FakeRunner r;
  r.answer = {"DISPLAY\\MON1\\1|30\nDISPLAY\\MON2\\2|x", ""};
  wmiBright w(r.fn());
  // The first run is the sorted query; MON2's unreadable level "x" still leaves it listed.
  auto screens = w.Screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1].Name, "MON2");
  // Set with -1 addresses every monitor, while an index picks that entry of the list sorted by
  // InstanceName, guarded by a count check.
  w.Set(-1, 55);
  w.Set(1, 70);
  ASSERT_EQ(r.runs.size(), 3u);
  EXPECT_EQ(r.runs[0].argv,
            ps("Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightness | Sort-Object "
               "InstanceName | ForEach-Object { \"$($_.InstanceName)|$($_.CurrentBrightness)\" }"));
  EXPECT_EQ(r.runs[1].argv,
            ps("Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightnessMethods | "
               "ForEach-Object { $_.WmiSetBrightness(1,55) }"));
  EXPECT_EQ(r.runs[2].argv,
            ps("$m = @(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightnessMethods | "
               "Sort-Object InstanceName); if ($m.Count -gt 1) { $m[1].WmiSetBrightness(1,70) }"));
  for (const auto& run : r.runs) EXPECT_EQ(run.limit, 5s);
}

// The probe runs exactly one query. WMI is chosen only when the first screen has a known level and
// the run reported no error.
TEST(WmiBright, ProbeChoosesByFirstScreen) {
  struct Case {
    platform::RunResult answer;
    bool wmi;
  } cases[] = {
      {{"DISPLAY\\A\\1|50", ""}, true},
      {{"DISPLAY\\A\\1|x\nDISPLAY\\B\\1|50", ""}, false},  // first level unknown
      {{"", ""}, false},
      {{"DISPLAY\\A\\1|50", "exit status 1"}, false},
  };
  for (const auto& c : cases) {
    FakeRunner r;
    r.answer = c.answer;
    auto b = newWmiBrightener(r.fn());
    EXPECT_EQ(b->Available(), c.wmi) << c.answer.out;
    EXPECT_EQ(r.runs.size(), 1u);
  }
}

TEST(ExecClipper, CommandsInputsAndErrors) {
  FakeRunner r;
  r.answer = {"  text with spaces\r\n", ""};
  execClipper c(powershellClipRead(), powershellClipWrite(), r.fn());
  EXPECT_TRUE(c.Available());
  // Read returns the command output untrimmed. Write sends its text as standard input to "$input |
  // Set-Clipboard".
  EXPECT_EQ(c.Read().value(), "  text with spaces\r\n") << "read back untrimmed";
  EXPECT_TRUE(c.Write("é\nü").has_value());
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_EQ(r.runs[0].argv, ps("Get-Clipboard -Raw"));
  EXPECT_EQ(r.runs[1].argv, ps("$input | Set-Clipboard"));
  EXPECT_EQ(r.runs[1].input, "é\nü");
  EXPECT_EQ(r.runs[0].limit, 3s);
  EXPECT_EQ(r.runs[1].limit, 3s);

  r.answer = {"partial", "time limit"};
  // A runner error wins over any partial output, for both read and write.
  EXPECT_EQ(c.Read().error(), "time limit");
  EXPECT_EQ(c.Write("x").error(), "time limit");

  // With no read command the clipper is unavailable: Read gives an empty string, Write succeeds,
  // and neither starts a process.
  execClipper none({}, xclipWrite(), r.fn());
  r.runs.clear();
  EXPECT_FALSE(none.Available());
  EXPECT_EQ(none.Read().value(), "");
  EXPECT_TRUE(none.Write("x").has_value());
  EXPECT_TRUE(r.runs.empty());
}

TEST(RunOut, OutputInputAndExitStatus) {
  // runOut trims surrounding spaces and newlines; runRaw returns the output exactly.
  auto r = platform::runOut(5s, "sh", {"-c", "printf '  hi there \\n\\n'"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "hi there");
  r = platform::runRaw(5s, "sh", {"-c", "printf '  hi \\n'"});
  EXPECT_EQ(r.out, "  hi \n");

  // Input larger than any pipe buffer, echoed back while it is still being fed.
  std::string big(1 << 20, 'q');
  // 1 MiB with a newline every 4099 bytes exceeds the pipe buffers, so the runner must read output
  // while it is still writing input or the child blocks.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = '\n';
  r = platform::runRaw(10s, "cat", {}, big);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, big);

  r = platform::runOut(5s, "sh", {"-c", "echo partial; echo oops >&2; exit 3"});
  // A nonzero exit gives "exit status N" followed by the trimmed standard error.
  EXPECT_EQ(r.error, "exit status 3: oops");
  r = platform::runOut(5s, "qv-no-such-program", {});
  EXPECT_NE(r.error.find("qv-no-such-program"), std::string::npos);
  // A child that stops reading its input early does not upset the agent (no SIGPIPE).
  r = platform::runOut(5s, "true", {}, big);
  EXPECT_EQ(r.error, "");
}

// The process state is the character two past the last ')' of /proc/<pid>/stat; rfind is used
// because the command name may itself contain parentheses. A missing file or a zombie ('Z') counts
// as dead.
bool alive(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(st, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST(RunOut, TimeLimitKillsTheWholeGroup) {
  auto dir = std::filesystem::temp_directory_path() / ("qv-runout-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto pidFile = (dir / "pid").string();
  auto start = std::chrono::steady_clock::now();
  // The shell backgrounds a 30 s sleep, writes its pid and waits, so only killing the process
  // group can end the grandchild within the 300 ms limit.
  auto r = platform::runOut(300ms, "sh", {"-c", "sleep 30 & echo $! > " + pidFile + "; wait"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(r.error.find("time limit"), std::string::npos) << r.error;
  EXPECT_LT(took, 5s);
  std::ifstream f(pidFile);
  pid_t grandchild = 0;
  ASSERT_TRUE(f >> grandchild);
  bool gone = false;
  // Polls up to 100 times at 20 ms, about two seconds, for the grandchild to disappear.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !alive(grandchild);
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the background child was killed with its parent";
  std::filesystem::remove_all(dir);
}

TEST(RunOut, ReturnsWhenTheChildExitsEvenIfItsBackgroundChildHoldsThePipes) {
  // xclip -i leaves such a child behind to serve the selection.
  auto start = std::chrono::steady_clock::now();
  // The shell exits at once while its background sleep keeps the output pipe open; the run must
  // end at the child's exit, well before the sleep's 3 s.
  auto r = platform::runOut(5s, "sh", {"-c", "sleep 3 & echo $!"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(r.error, "");
  pid_t bg = std::atoi(r.out.c_str());
  ASSERT_GT(bg, 0);
  EXPECT_TRUE(alive(bg)) << "a child that finished in time keeps its background work";
  ::kill(bg, SIGKILL);
}

// A device whose max_brightness is 0 is skipped. The rest are listed sorted by name, with a
// percentage of cur*100/max, so intel_backlight gives 960*100/1200 = 80.
TEST(SysfsBright, WritableDevicesOnly) {
  namespace fs = std::filesystem;
  auto root = fs::temp_directory_path() / ("qv-backlight-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto dev = [&](const std::string& name, int cur, int max) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "brightness") << cur << "\n";
    std::ofstream(root / name / "max_brightness") << max << "\n";
  };
  EXPECT_FALSE(newSysfsBright(root.string())->Available()) << "no folder";
  dev("intel_backlight", 960, 1200);
  dev("acpi_video0", 3, 0);  // no usable maximum
  dev("b_panel", 50, 100);
  auto b = newSysfsBright(root.string());
  ASSERT_TRUE(b->Available());
  auto screens = b->Screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].Name, "b_panel");
  EXPECT_EQ(screens[0].Pct, 50);
  EXPECT_EQ(screens[1].Name, "intel_backlight");
  EXPECT_EQ(screens[1].Pct, 80);
  // Index 1 is intel_backlight in the sorted list; setting 25% must leave b_panel at 50.
  b->Set(1, 25);
  EXPECT_EQ(b->Screens()[1].Pct, 25);
  EXPECT_EQ(b->Screens()[0].Pct, 50);
  // -1 sets every device, and 100% writes the raw maximum 1200.
  b->Set(-1, 100);
  std::ifstream raw(root / "intel_backlight" / "brightness");
  int v = 0;
  raw >> v;
  EXPECT_EQ(v, 1200);
  EXPECT_EQ(b->Screens()[0].Pct, 100);
  fs::remove_all(root);
}

}  // namespace
}  // namespace qv
