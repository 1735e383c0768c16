// How back-ends run their helper programs; tests put a recording fake in.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qv {

// argv[0] is the program. The result's error is empty on success.
using CommandRunner = std::function<platform::RunResult(
    std::chrono::milliseconds limit, const std::vector<std::string>& argv, std::string_view input)>;

// Standard output trimmed of surrounding white space (platform::runOut).
CommandRunner trimmedRunner();
// Standard output exactly as written (platform::runRaw).
CommandRunner rawRunner();

// The PowerShell command line for one command text.
std::vector<std::string> powershellArgv(const std::string& command);

}  // namespace qv
