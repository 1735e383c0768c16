// Console conventions of the agent: machine mode, status lines, text for a person and
// the diagnostic log.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv {

class Brightener;

// Machine mode: set once from -machine before anything is printed or started.
void setMachineMode(bool on);
bool machineMode();

// Status line "@qv key=value\n", machine mode only; one write, then flush and sync.
void emit(std::string_view key, std::string_view value);
// The start-up brightness report (only for a brightener that offers the choice).
void emitBrightness(Brightener& br);

// Text for a person on standard output, written whole with one write. Callers test
// machineMode() themselves where the text is for a person only.
void out(std::string_view text);
// One line on standard error (error messages, the update notice), written whole.
void err(std::string_view line);
// Diagnostic log line on standard error, prefixed with the local date and time, or with
// the time of day alone once logTimeOnly(true) was called.
void logLine(std::string_view message);
void logTimeOnly(bool on);

// Tests capture what would reach the streams. Passing empty functions restores the
// real streams.
struct ConsoleSinks {
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
};
void setConsoleSinks(ConsoleSinks sinks);

}  // namespace qv
