/*
 * Reads and writes clipboard text by running the configured helper command with a three-second
 * limit, turning a non-empty runner error into the expected's error.
 */
#include "devices/exec_clipper.h"

namespace qv {

std::expected<std::string, std::string> execClipper::Read() {
  // A clipper without both commands reads as empty text and writes nothing, reporting success
  // either way.
  if (!Available()) return std::string();
  auto r = run(kClipCommandLimit, readCmd, {});
  if (!r.error.empty()) return std::unexpected(r.error);
  return std::move(r.out);
}

std::expected<void, std::string> execClipper::Write(const std::string& text) {
  if (!Available()) return {};
  auto r = run(kClipCommandLimit, writeCmd, text);
  if (!r.error.empty()) return std::unexpected(r.error);
  return {};
}

std::vector<std::string> powershellClipRead() { return powershellArgv("Get-Clipboard -Raw"); }
std::vector<std::string> powershellClipWrite() { return powershellArgv("$input | Set-Clipboard"); }
std::vector<std::string> xclipRead() { return {"xclip", "-selection", "clipboard", "-o"}; }
std::vector<std::string> xclipWrite() { return {"xclip", "-selection", "clipboard", "-i"}; }

}  // namespace qv
