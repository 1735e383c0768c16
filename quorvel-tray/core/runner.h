#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::tray {

// Bounded hand-over of agent lines from the reader thread to the UI thread; neither side waits.
class LineQueue {
public:
    explicit LineQueue(size_t capacity = 256) : cap_(capacity) {}
    bool offer(std::string line);  // false: full, line dropped
    std::optional<std::string> poll();
    size_t size();

private:
    std::mutex mu_;
    std::deque<std::string> q_;
    size_t cap_;
};

// A started agent. read blocks; wait blocks until the process has ended. The job (kill-on-close)
// is owned by the child object; closeJob ends the agent together with every process in the job.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual long read(char* buf, size_t n) = 0;  // bytes read; <= 0 at end of stream or error
    virtual void wait() = 0;
    virtual void terminate() = 0;
    virtual bool hasJob() = 0;
    virtual void terminateJob() = 0;
    virtual void closeJob() = 0;
};

struct CaptureResult {
    std::string output;  // stdout and stderr together
    int exitCode = 0;
    std::string error;  // start failure; empty when it ran
};

class ProcessHost {
public:
    virtual ~ProcessHost() = default;
    // Hidden process, stdout on a pipe, stderr/stdin on the null device, placed in a job.
    virtual std::expected<std::shared_ptr<ChildProcess>, std::string> launch(
        const std::string& path, const std::vector<std::string>& args) = 0;
    // Hidden process, output captured, waited for without a time limit.
    virtual CaptureResult capture(const std::string& path, const std::vector<std::string>& args) = 0;
};

class AgentLocator {
public:
    virtual ~AgentLocator() = default;
    virtual std::string env(const std::string& name) = 0;
    virtual bool isFile(const std::string& path) = 0;
    virtual std::string exeDir() = 0;                           // empty when unknown
    virtual std::string searchPath(const std::string& name) = 0;  // empty when not on PATH
};

std::string joinPath(const std::string& dir, const std::string& name);
std::string findAgent(AgentLocator& loc);

struct ProbeResult {
    bool remember = false;
    std::string version;
};
ProbeResult probeAgent(ProcessHost& host, const std::string& path);

std::vector<std::string> agentArgs(bool remote, bool remember, bool agentHasRemember);

class Runner {
public:
    Runner(ProcessHost& host, AgentLocator& loc);  // searches and probes synchronously
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void Rescan();
    bool Running();
    std::expected<void, std::string> Start(bool remote, bool remember, std::function<void()> onOutput,
                                           std::function<void()> onExit);
    void Stop();
    LineQueue& lines() { return lines_; }

    std::string Path;
    bool Remember = false;
    std::string AgentVer;

private:
    struct ExitSignal {
        std::mutex mu;
        std::condition_variable cv;
        bool closed = false;
    };

    void joinTasks();

    ProcessHost& host_;
    AgentLocator& loc_;
    LineQueue lines_{256};
    std::mutex mu_;
    std::shared_ptr<ChildProcess> cmd_;
    bool dead_ = false;
    std::shared_ptr<ExitSignal> exited_;
    std::thread reader_, waiter_;
};

}  // namespace qv::tray
