/*
 * Finds the agent executable, probes its flags and runs it as a child process. Start launches the
 * agent through ProcessHost and starts two threads. The reader splits stdout into lines for the
 * bounded LineQueue, which the UI polls. The waiter marks the run dead and signals ExitSignal. mu_
 * guards cmd_, dead_ and exited_. Stop terminates the agent and waits up to two seconds for that
 * signal, and the destructor stops and then joins both threads.
 */
#include "runner.h"

#include <chrono>

#include "protocol.h"

namespace qv::tray {
namespace {

constexpr const char* kAgentNames[] = {"quorvel-agent.exe", "quorvel-agent-windows-amd64.exe",
                                       "quorvel-agent-windows-arm64.exe"};

std::string trimSpace(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool LineQueue::offer(std::string line) {
    std::lock_guard lk(mu_);
    // A full queue rejects the line instead of blocking. The reader ignores the result, so such
    // lines are not kept.
    if (q_.size() >= cap_) return false;
    q_.push_back(std::move(line));
    return true;
}

std::optional<std::string> LineQueue::poll() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    std::string s = std::move(q_.front());
    q_.pop_front();
    return s;
}

size_t LineQueue::size() {
    std::lock_guard lk(mu_);
    return q_.size();
}

// For example, "C:\X" and "a.exe" give "C:\X\a.exe". A trailing slash of either kind is reused,
// and an empty dir gives the bare name.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    if (last == '\\' || last == '/') return dir + name;
    return dir + "\\" + name;
}

// Search order: QUORVEL_AGENT when it names a file, then the exe's folder, then Quorvel under each
// of the three variables. In each folder all three names are tried. Last comes the search path.
// The first hit wins, and "" means no agent.
std::string findAgent(AgentLocator& loc) {
    if (std::string p = loc.env("QUORVEL_AGENT"); !p.empty() && loc.isFile(p)) return p;
    std::vector<std::string> dirs;
    if (std::string d = loc.exeDir(); !d.empty()) dirs.push_back(d);
    for (const char* var : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"})
        if (std::string v = loc.env(var); !v.empty()) dirs.push_back(joinPath(v, "Quorvel"));
    for (const auto& d : dirs)
        for (const char* n : kAgentNames)
            if (std::string p = joinPath(d, n); loc.isFile(p)) return p;
    for (const char* n : kAgentNames)
        if (std::string p = loc.searchPath(n); !p.empty()) return p;
    return "";
}

ProbeResult probeAgent(ProcessHost& host, const std::string& path) {
    ProbeResult r;
    if (path.empty()) return r;
    // Support for -remember is detected only by the flag appearing in the -help output.
    r.remember = host.capture(path, {"-help"}).output.find("-remember") != std::string::npos;
    std::string v = trimSpace(host.capture(path, {"-version"}).output);
    constexpr std::string_view name = "quorvel-agent";
    // The version is the trimmed text after the name; output that does not start with the name
    // leaves it empty.
    if (v.compare(0, name.size(), name) == 0) r.version = trimSpace(v.substr(name.size()));
    return r;
}

std::vector<std::string> agentArgs(bool remote, bool remember, bool agentHasRemember) {
    std::vector<std::string> a = {"-machine", "-mode", remote ? "remote" : "lan"};
    // -remember is passed only for remote mode, when requested, and when the probe found support
    // for it.
    if (remote && remember && agentHasRemember) a.push_back("-remember");
    return a;
}

// Rescan runs at once so Path, Remember and AgentVer are set before any Start.
Runner::Runner(ProcessHost& host, AgentLocator& loc) : host_(host), loc_(loc) { Rescan(); }

Runner::~Runner() {
    Stop();
    joinTasks();
}

void Runner::Rescan() {
    Path = findAgent(loc_);
    auto p = probeAgent(host_, Path);
    Remember = p.remember;
    AgentVer = p.version;
}

bool Runner::Running() {
    std::lock_guard lk(mu_);
    return cmd_ && !dead_;
}

void Runner::joinTasks() {
    if (reader_.joinable()) reader_.join();
    if (waiter_.joinable()) waiter_.join();
}

std::expected<void, std::string> Runner::Start(bool remote, bool remember, std::function<void()> onOutput,
                                               std::function<void()> onExit) {
    std::unique_lock lk(mu_);
    // Starting while a run is live returns success without launching again.
    if (cmd_ && !dead_) return {};
    if (Path.empty()) return std::unexpected(std::string("no agent"));
    auto child = host_.launch(Path, agentArgs(remote, remember, Remember));
    if (!child) return std::unexpected(child.error());
    // The previous run has ended (dead_), so its tasks are finishing or done.
    joinTasks();
    cmd_ = *child;
    dead_ = false;
    // Each run gets its own signal, so Stop waits for this run's exit and not an earlier one.
    exited_ = std::make_shared<ExitSignal>();
    auto proc = cmd_;
    auto sig = exited_;
    lk.unlock();

    reader_ = std::thread([this, proc, onOutput] {
        LineSplitter split;
        char buf[4096];
        for (;;) {
            long n = proc->read(buf, sizeof buf);
            if (n <= 0) break;
            split.Feed(std::string_view(buf, static_cast<size_t>(n)),
                       [this](std::string line) { lines_.offer(std::move(line)); });
            if (onOutput) onOutput();
        }
    });
    waiter_ = std::thread([this, proc, sig, onExit] {
        proc->wait();
        {
            std::lock_guard g(mu_);
            // A run that has already been replaced is not marked dead, so the newer run stays
            // live.
            if (cmd_ == proc) dead_ = true;
            proc->closeJob();
        }
        {
            std::lock_guard g(sig->mu);
            sig->closed = true;
        }
        sig->cv.notify_all();
        if (onExit) onExit();
    });
    return {};
}

void Runner::Stop() {
    std::shared_ptr<ChildProcess> proc;
    std::shared_ptr<ExitSignal> sig;
    {
        std::lock_guard lk(mu_);
        proc = cmd_;
        sig = exited_;
    }
    if (!proc) return;
    if (proc->hasJob()) proc->terminateJob();
    else proc->terminate();
    if (!sig) return;
    std::unique_lock lk(sig->mu);
    // If the waiter has not signalled within two seconds, the process is terminated directly.
    if (!sig->cv.wait_for(lk, std::chrono::seconds(2), [&] { return sig->closed; })) proc->terminate();
}

}  // namespace qv::tray
