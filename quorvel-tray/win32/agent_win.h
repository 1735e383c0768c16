/*
 * Declares the Windows versions of the process host and agent locator that the runner works
 * through, plus helpers that read environment variables and build a CreateProcessW command line.
 */
#pragma once
#include "runner.h"

namespace qv::tray {

class WinProcessHost : public ProcessHost {
public:
    std::expected<std::shared_ptr<ChildProcess>, std::string> launch(const std::string& path,
                                                                     const std::vector<std::string>& args) override;
    CaptureResult capture(const std::string& path, const std::vector<std::string>& args) override;
};

// Answers the runner's lookups for the agent: environment variables, file checks, this program's
// folder and a search by name.
class WinAgentLocator : public AgentLocator {
public:
    std::string env(const std::string& name) override;
    bool isFile(const std::string& path) override;
    std::string exeDir() override;
    std::string searchPath(const std::string& name) override;
};

std::string envVar(const std::string& name);
// Command line for CreateProcessW: every argument quoted as CommandLineToArgvW reads it back.
std::wstring commandLine(const std::string& path, const std::vector<std::string>& args);

}  // namespace qv::tray
