// execClipper: the clipboard through two helper programs, one that prints the text and
// one that takes it on standard input.
#pragma once

#include <memory>

#include "devices/command_runner.h"
#include "devices/devices.h"

namespace qv {

class execClipper final : public Clipper {
 public:
  execClipper(std::vector<std::string> readCmd, std::vector<std::string> writeCmd,
              CommandRunner run = rawRunner())
      : readCmd(std::move(readCmd)), writeCmd(std::move(writeCmd)), run(std::move(run)) {}

  bool Available() override { return !readCmd.empty() && !writeCmd.empty(); }
  // The program's whole standard output, untrimmed.
  std::expected<std::string, std::string> Read() override;
  std::expected<void, std::string> Write(const std::string& text) override;

 private:
  std::vector<std::string> readCmd, writeCmd;
  CommandRunner run;
};

inline constexpr std::chrono::seconds kClipCommandLimit{3};

// PowerShell's clipboard cmdlets (Windows).
std::vector<std::string> powershellClipRead();
std::vector<std::string> powershellClipWrite();
// xclip on the CLIPBOARD selection (X11).
std::vector<std::string> xclipRead();
std::vector<std::string> xclipWrite();

}  // namespace qv
