/*
 * Adapts the platform's run functions into CommandRunner values that split argv into program and
 * arguments; trimmedRunner and rawRunner differ only in which platform function they call.
 */
#include "devices/command_runner.h"

namespace qv {

namespace {
CommandRunner runnerOf(decltype(&platform::runOut) run) {
  return [run](std::chrono::milliseconds limit, const std::vector<std::string>& argv,
               std::string_view input) {
    // An empty argv runs nothing and fails with the error "no program".
    if (argv.empty()) return platform::RunResult{"", "no program"};
    return run(limit, argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), input);
  };
}
}  // namespace

CommandRunner trimmedRunner() { return runnerOf(&platform::runOut); }
CommandRunner rawRunner() { return runnerOf(&platform::runRaw); }

std::vector<std::string> powershellArgv(const std::string& command) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-Command", command};
}

}  // namespace qv
