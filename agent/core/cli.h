// The agent's command line: option table, parsing with the classic flag rules, usage
// text, and the mode choice with its prompt.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr char kProgramName[] = "quorvel-agent";
inline constexpr char kVersion[] = "1.7.1";
inline constexpr char kDefaultRelay[] = QUORVEL_DEFAULT_RELAY;

struct Options {
  std::string mode;
  int64_t port = 9783;
  std::string relay = kDefaultRelay;
  bool noTelemetry = false;
  bool remember = false;
  bool resetIdentity = false;
  bool machine = false;
  bool update = false;
  bool force = false;
  bool noUpdateCheck = false;
  bool version = false;
};

// Either the options, or the end of the run: what goes to standard error and the exit
// status (0 after -h/-help, 2 after an error).
struct ParseResult {
  Options opts;
  std::optional<int> exitCode;
  std::string errText;
};

// args are the arguments after the program name; program is the path shown in the usage.
ParseResult parseArgs(const std::string& program, const std::vector<std::string>& args);
std::string usageText(const std::string& program);

enum class Mode { LAN, Remote };

// The -mode value (lower-cased), or the prompt's answer when it is empty. An unknown
// text comes back as the error, to be reported with "unknown mode:".
struct ModeChoice {
  std::optional<Mode> mode;
  std::string text;  // the rejected text when mode is empty
};
ModeChoice chooseMode(const std::string& flagValue, std::istream& in);

// Writes the mode question and reads one line (up to 64 KiB); "1" when none can be read.
std::string prompt(std::istream& in);

// The start-up box.
std::string bannerText();

}  // namespace qv
