#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qv::tray {

struct Options {
    std::string lang;
    std::string agent;
    bool window = false;
    std::string start;
    bool version = false;
};

// Either options to run with, or a finished run: texts to print and the exit status.
struct CliResult {
    std::optional<Options> opts;
    int exitCode = 0;
    std::string out;
    std::string err;
};

std::string usage();
// args excludes the program name.
CliResult parseCommandLine(const std::vector<std::string>& args);

}  // namespace qv::tray
