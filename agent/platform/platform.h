// The few operating-system services the core needs, one implementation file per OS
// (*_posix.cpp, *_win.cpp), chosen by the build.
#pragma once

#include <chrono>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// The user's configuration folder (%AppData% on Windows; $XDG_CONFIG_HOME or ~/.config).
std::expected<std::string, std::string> userConfigDir();
// The system's temporary folder.
std::string tempDir();
// Creates the folder and its parents; the new folders get the given permission bits.
std::expected<void, std::string> makeDirs(const std::string& path, int mode);
// Replaces the file whole: a temporary file in the same folder, then a rename.
std::expected<void, std::string> writeFileAtomic(const std::string& path, std::string_view data,
                                                 int mode);
std::expected<std::string, std::string> readFile(const std::string& path);
// The computer's host name, empty when it cannot be read.
std::string hostName();
// Addresses of the interfaces in the order the system lists them, as text
// (IPv4 dotted, IPv6 without brackets or zone), loopback included.
std::expected<std::vector<std::string>, std::string> interfaceAddresses();
std::string executablePath();

// Writes all of data to standard output / standard error, retrying short writes; errors
// are ignored.
void writeStdout(std::string_view data);
void writeStderr(std::string_view data);
// Pushes standard output through to the system (a file sync of its handle; error ignored).
void syncStdout();
// The local calendar time of t.
std::tm localTime(std::time_t t);

// Runs a program with arguments, feeds `input` on its standard input, kills it at the
// time limit, and returns its standard output with surrounding white space trimmed, or
// the error (start failure, non-zero exit, time limit).
struct RunResult {
  std::string out;
  std::string error;  // empty on success
};
RunResult runOut(std::chrono::milliseconds limit, const std::string& program,
                 const std::vector<std::string>& args, std::string_view input = {});
// As runOut, with standard output exactly as the program wrote it (the clipboard needs
// its text untouched).
RunResult runRaw(std::chrono::milliseconds limit, const std::string& program,
                 const std::vector<std::string>& args, std::string_view input = {});

}  // namespace qv::platform
