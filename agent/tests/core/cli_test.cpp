/*
 * Tests the command-line front end at two levels: in-process calls to parseArgs, usageText,
 * prompt, chooseMode and bannerText, and runs of the built binary as a child process. A parse
 * result with a set exitCode means the program should stop with that status and print errText on
 * standard error. An empty exitCode means errText is unused and opts hold the parsed values. The
 * AgentProcess fixture gives each test a private temporary folder and points the configuration and
 * temp folders there. It then runs the binary with standard input, output and error redirected to
 * files in that folder, so the tests can check exit statuses and whole streams.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "capture.h"
#include "core/cli.h"
#include "platform/platform.h"

namespace qv {
namespace {

using Args = std::vector<std::string>;

// If there is no newline, find returns npos and substr clamps, so the whole string comes back;
// "a\nb" gives "a".
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Standard error without the diagnostic log lines (the back-ends announce themselves there).
std::string withoutLog(const std::string& err) {
  // A line is dropped only if it starts with a "YYYY/MM/DD HH:MM:SS " stamp. Every kept line gets
  // a newline back, so a last line that had none gains one.
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::string keep;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (!std::regex_search(line, stamp)) keep += line + "\n";
  return keep;
}

// Every case must parse without an exitCode and then pass its check. The cases show these rules.
// The later of two flags wins. An int takes hex ("0x10" is 16) and underscores ("1_000" is 1000).
// A value flag takes the next argument even if it starts with a dash. Booleans take only "=value",
// so "-machine lan -remember" stops at "lan" and leaves remember false. A word, "--" or "-" ends
// parsing, so a later "-bogus" is never seen.
TEST(Cli, ParsesOptionsLikeTheClassicFlagRules) {
  struct Case {
    Args args;
    std::function<bool(const Options&)> check;
  } cases[] = {
      {{}, [](auto& o) { return o.mode.empty() && o.port == 9783 && o.relay == kDefaultRelay && !o.machine; }},
      {{"-mode", "lan"}, [](auto& o) { return o.mode == "lan"; }},
      {{"--mode=remote"}, [](auto& o) { return o.mode == "remote"; }},
      {{"-mode", "lan", "--mode", "remote"}, [](auto& o) { return o.mode == "remote"; }},
      {{"-port", "1234"}, [](auto& o) { return o.port == 1234; }},
      {{"-port=0x10"}, [](auto& o) { return o.port == 16; }},
      {{"-port", "-5"}, [](auto& o) { return o.port == -5; }},  // the next argument, dash or not
      {{"-port=1_000"}, [](auto& o) { return o.port == 1000; }},
      {{"-relay", "r.example", "-no-telemetry"},
       [](auto& o) { return o.relay == "r.example" && o.noTelemetry; }},
      {{"-machine", "lan", "-remember"}, [](auto& o) { return o.machine && !o.remember; }},
      {{"-machine=false"}, [](auto& o) { return !o.machine; }},
      {{"-machine=T", "--remember=1", "-force=True"},
       [](auto& o) { return o.machine && o.remember && o.force; }},
      {{"-remember", "-reset-identity", "-no-update-check", "-update", "-version"},
       [](auto& o) { return o.remember && o.resetIdentity && o.noUpdateCheck && o.update && o.version; }},
      {{"stop", "-bogus"}, [](auto& o) { return !o.machine; }},
      {{"--", "-bogus"}, [](auto&) { return true; }},
      {{"-", "-bogus"}, [](auto&) { return true; }},
  };
  for (const auto& c : cases) {
    auto r = parseArgs("prog", c.args);
    std::string shown;
    // The arguments joined with spaces, so a failure message names the case that failed.
    for (const auto& a : c.args) shown += a + " ";
    // ASSERT stops the loop at the first case that unexpectedly asks to exit, and prints its error
    // text.
    ASSERT_FALSE(r.exitCode) << shown << r.errText;
    EXPECT_TRUE(c.check(r.opts)) << shown;
  }
}

// Errors exit with 2 and help exits with 0, and the expected first line of standard error is
// checked each time. "-version -bogus" still fails, because the whole command line is parsed
// before the version is acted on. "-h" met before "-bogus" wins, because parsing stops at it. An
// overflowing port gives "value out of range", while a malformed one gives "parse error".
TEST(Cli, ErrorsAndHelp) {
  struct Case {
    Args args;
    int exit;
    std::string first;  // first line on standard error
  } cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, 2, "flag provided but not defined: -bogus"},
      {{"-version", "-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=1.5"}, 2, "invalid value \"1.5\" for flag -port: parse error"},
      {{"-port=08"}, 2, "invalid value \"08\" for flag -port: parse error"},
      {{"-port=_1"}, 2, "invalid value \"_1\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"}, 2,
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"-port"}, 2, "flag needs an argument: -port"},
      {{"-machine=yes"}, 2, "invalid boolean value \"yes\" for -machine: parse error"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
      {{"-h"}, 0, "Usage of prog:"},
      {{"-help"}, 0, "Usage of prog:"},
      {{"--help"}, 0, "Usage of prog:"},
      {{"-mode", "lan", "-h", "-bogus"}, 0, "Usage of prog:"},
  };
  for (const auto& c : cases) {
    auto r = parseArgs("prog", c.args);
    ASSERT_TRUE(r.exitCode) << c.first;
    EXPECT_EQ(*r.exitCode, c.exit) << c.first;
    EXPECT_EQ(firstLine(r.errText), c.first);
    // For errors, everything after the first line must equal the usage text exactly. Help cases
    // check only the first line.
    if (c.exit == 2) {
      EXPECT_EQ(r.errText.substr(r.errText.find('\n') + 1), usageText("prog"));
    }
  }
}

// Only lines that start with two spaces and a dash are collected, giving the flags in sorted
// order. Value flags carry their type name ("string", "int"), booleans carry none. Each flag line
// is followed by a description line indented by four spaces and a tab. Defaults appear in
// parentheses, and a string default is quoted.
TEST(Cli, UsageListsEveryOptionSorted) {
  std::string u = usageText("/x/quorvel-agent");
  EXPECT_EQ(firstLine(u), "Usage of /x/quorvel-agent:");
  std::string names;
  std::istringstream in(u);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  -", 0) == 0) names += line.substr(2) + "|";
  EXPECT_EQ(names,
            "-force|-machine|-mode string|-no-telemetry|-no-update-check|-port int|"
            "-relay string|-remember|-reset-identity|-update|-version|");
  EXPECT_NE(u.find("  -mode string\n    \tconnection mode: lan | remote (prompted if empty)\n"),
            std::string::npos);
  EXPECT_NE(u.find("  -port int\n    \tLAN mode listen port (default 9783)\n"), std::string::npos);
  EXPECT_NE(u.find(std::string("  -relay string\n    \trelay host for remote mode (default \"") +
                   kDefaultRelay + "\")\n"),
            std::string::npos);
  EXPECT_NE(u.find("  -remember\n    \tpersist this computer's encryption key locally"),
            std::string::npos);
  EXPECT_NE(u.find("  -version\n    \tprint version and exit\n"), std::string::npos);
}

// The cases show that prompt trims white space, including a trailing "\r", and keeps the case of
// the answer. At end of input it answers "1", while an empty line gives "". A line of exactly 64
// KiB is accepted, but one byte more is treated like end of input and gives "1".
TEST(Cli, PromptAnswers) {
  test::ConsoleCapture cap(true);  // the prompt is shown in machine mode too
  struct Case {
    std::string input, answer;
  } cases[] = {
      {"", "1"},  // end of input
      {"2\n", "2"},
      {"  r \r\n", "r"},
      {"LAN\n", "LAN"},  // not lower-cased
      {"\n", ""},
      {"remote", "remote"},
      {std::string(64 * 1024, '2') + "\n", std::string(64 * 1024, '2')},
      {std::string(64 * 1024 + 1, '2') + "\n", "1"},  // longer than a line may be
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(prompt(in), c.answer) << c.input.substr(0, 20);
  }
  // The buffer is cleared after the case loop, so the comparison sees the text of one prompt only.
  cap.clear();
  std::istringstream in("1\n");
  prompt(in);
  EXPECT_EQ(cap.out(),
            std::string("\n  How do you want to connect your phone?\n\n"
                        "    [1] Local network   — phone & PC on the same Wi-Fi (fastest, fully local)\n"
                        "    [2] Remote          — from anywhere, end-to-end encrypted via ") +
                kDefaultRelay + "\n  Choose 1 or 2: ");
}

// A non-empty flag is used without prompting, and "LAN", "L" and "1" map to LAN just as the Remote
// forms do. "lan " with a trailing space is rejected, and its text comes back untouched. An empty
// flag prompts instead. At end of input the prompt gives "1", which is LAN, and "r" is Remote. A
// prompt answer of "LAN" and an empty line are both rejected rather than defaulted.
TEST(Cli, ModeChoice) {
  test::ConsoleCapture cap(false);
  struct Case {
    std::string flag, input;
    std::optional<Mode> mode;
    std::string text;
  } cases[] = {
      {"LAN", "", Mode::LAN, ""},       {"L", "", Mode::LAN, ""},
      {"1", "", Mode::LAN, ""},         {"Remote", "", Mode::Remote, ""},
      {"R", "", Mode::Remote, ""},      {"2", "", Mode::Remote, ""},
      {"lan ", "", std::nullopt, "lan "}, {"x", "", std::nullopt, "x"},
      {"", "", Mode::LAN, ""},          {"", "r\n", Mode::Remote, ""},
      {"", "LAN\n", std::nullopt, "LAN"}, {"", "\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    auto got = chooseMode(c.flag, in);
    EXPECT_EQ(got.mode, c.mode) << c.flag << "/" << c.input;
    // The text is compared only when the choice is rejected; for an accepted mode its value is not
    // checked.
    if (!c.mode) {
      EXPECT_EQ(got.text, c.text);
    }
  }
}

// The banner starts with a blank line, and every box line is padded to the same width between the
// borders.
TEST(Cli, Banner) {
  EXPECT_EQ(bannerText(),
            "\n  ┌──────────────────────────────────────────┐\n"
            "  │   Quorvel · agent                        │\n"
            "  │   your phone is the trackpad             │\n"
            "  └──────────────────────────────────────────┘\n");
}

// The built program, run as a child process, for exit statuses and streams.
struct ProcResult {
  // Stays -1 when the shell did not exit normally, for example when it was ended by a signal.
  int exit = -1;
  std::string out, err;
};

class AgentProcess : public ::testing::Test {
 protected:
  // QV_BUILD overrides the compiled-in QV_BIN_DIR. The test is skipped before the temporary folder
  // is made if the binary is not executable.
  void SetUp() override {
    const char* b = std::getenv("QV_BUILD");
    bin = (b ? std::string(b) + "/bin" : std::string(QV_BIN_DIR)) + "/quorvel-agent";
    if (access(bin.c_str(), X_OK) != 0) GTEST_SKIP() << "quorvel-agent not built at " << bin;
    char tmpl[] = "/tmp/qv-cli-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    // dir stays empty when SetUp skipped before mkdtemp, so there is nothing to remove.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // The input is written to a file first, because the shell command reads standard input from it.
  // DISPLAY is unset, and the configuration and temp folders point into dir, so a saved identity
  // lands at dir/cfg/quorvel/identity. The caller's env string comes after those settings, so it
  // can override them. args is pasted unquoted, so the shell splits it on spaces. timeout limits
  // each run to 20 seconds.
  ProcResult run(const std::string& args, const std::string& input = "",
          const std::string& env = "") {
    std::ofstream(dir + "/in") << input;
    std::string cmd = "cd " + dir + " && env -u DISPLAY XDG_CONFIG_HOME=" + dir + "/cfg TMPDIR=" +
                      dir + " " + env + " timeout 20 " + bin + " " + args + " <in >out 2>err";
    int st = std::system(cmd.c_str());
    ProcResult r;
    r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The shell's redirections create both files before the binary starts, so they exist to be
    // read even when empty.
    r.out = *platform::readFile(dir + "/out");
    r.err = *platform::readFile(dir + "/err");
    return r;
  }
  std::string bin, dir;
};

// Each version run prints only the version on standard output and exits with 0, whatever other
// flags come with it. The usage text is built with the full binary path, matching the name the
// program prints. With "-update -force" in this environment, the update fails with exit 1 and
// exactly one line on standard error.
TEST_F(AgentProcess, VersionWinsAndErrorsExit) {
  for (const char* args : {"-version", "-version -update -mode remote -machine", "--version=true -port 1"}) {
    auto r = run(args);
    EXPECT_EQ(r.exit, 0) << args;
    EXPECT_EQ(r.out, "quorvel-agent 1.7.1\n") << args;
    EXPECT_EQ(r.err, "") << args;
  }
  auto bad = run("-nope");
  EXPECT_EQ(bad.exit, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "flag provided but not defined: -nope\n" + usageText(bin));
  auto help = run("-h");
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.err, usageText(bin));
  EXPECT_NE(help.err.find("-remember"), std::string::npos);
  auto port = run("-port x");
  EXPECT_EQ(port.exit, 2);
  EXPECT_EQ(firstLine(port.err), "invalid value \"x\" for flag -port: parse error");
  auto upd = run("-update -force");
  EXPECT_EQ(upd.exit, 1);
  EXPECT_EQ(upd.err.rfind("update failed: ", 0), 0u) << upd.err;
  EXPECT_EQ(upd.err.find('\n'), upd.err.size() - 1);
  EXPECT_EQ(upd.out, "");
}

// Each run gets as far as the mode choice and then exits with 2 on an unknown mode. Machine mode
// writes nothing but "@qv " lines. The host line comes first, and "persistent=0" appears because
// -remember is absent. The person run with -remember saves a 43-character identity with no line
// break. An answer that is only a newline is rejected with an empty mode name.
TEST_F(AgentProcess, StartUpUntilTheModeChoice) {
  // Machine mode: only status lines on standard output.
  auto m = run("-machine -mode bogus");
  EXPECT_EQ(m.exit, 2);
  EXPECT_EQ(withoutLog(m.err), "unknown mode: bogus\n");
  EXPECT_EQ(m.out.rfind("@qv host=", 0), 0u) << m.out;
  EXPECT_NE(m.out.find("\n@qv persistent=0\n"), std::string::npos) << m.out;
  std::istringstream lines(m.out);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("@qv ", 0), 0u) << line;

  // For a person: banner, host line, identity line; the prompt answer is not lower-cased.
  auto p = run("-remember", "LAN\n");
  EXPECT_EQ(p.exit, 2);
  EXPECT_EQ(withoutLog(p.err), "unknown mode: LAN\n");
  EXPECT_EQ(p.out.rfind("\n  ┌", 0), 0u);
  EXPECT_NE(p.out.find("  host: "), std::string::npos);
  EXPECT_NE(p.out.find("  identity: remembered (saved phones reconnect in one tap)\n"), std::string::npos);
  EXPECT_NE(p.out.find("  Choose 1 or 2: "), std::string::npos);
  EXPECT_EQ(p.out.find("@qv "), std::string::npos);
  auto id = platform::readFile(dir + "/cfg/quorvel/identity");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 43u);

  auto empty = run("-machine", "\n");
  EXPECT_EQ(empty.exit, 2);
  EXPECT_EQ(withoutLog(empty.err), "unknown mode: \n");
}

// The env argument points XDG_CONFIG_HOME at a regular file. The saved identity cannot be opened,
// so the program warns, goes on with a fresh key and reports "persistent=0" even though -remember
// was given.
TEST_F(AgentProcess, UnreadableIdentityFallsBackToAFreshKey) {
  std::ofstream(dir + "/notadir") << "x";
  auto r = run("-machine -remember -mode nope", "", "XDG_CONFIG_HOME=" + dir + "/notadir");
  EXPECT_EQ(r.exit, 2);
  std::string e = withoutLog(r.err);
  EXPECT_EQ(e.rfind("could not open the saved identity: ", 0), 0u) << e;
  EXPECT_NE(e.find("\nfalling back to a fresh key for this session.\nunknown mode: nope\n"),
            std::string::npos)
      << e;
  EXPECT_NE(r.out.find("@qv persistent=0\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
