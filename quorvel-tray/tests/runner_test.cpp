/*
 * Tests agent discovery, the help and version probe, argument building, the Runner lifecycle and
 * LineQueue capacity against in-memory test doubles. FakeHost hands a prepared FakeChild to each
 * launch and records its arguments. FakeChild feeds the Runner's reader from a string buffer
 * guarded by a mutex and condition variable, and ends when exit() is called. FakeFiles answers
 * environment, file and PATH lookups from maps. Runner reads and waits on its own threads, so the
 * tests poll with eventually() rather than checking once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "runner.h"

using namespace qv::tray;
using namespace std::chrono_literals;

namespace {

// A child whose output the test writes and which ends when terminated (or, with a job, when the
// job is terminated). ignoreTerminate models a process that survives its job being ended.
class FakeChild : public ChildProcess {
public:
    // Appends output and wakes any reader blocked in read(), so a test can split one line across
    // two writes.
    void write(const std::string& s) {
        std::lock_guard lk(mu);
        out += s;
        cv.notify_all();
    }
    void exit() {
        std::lock_guard lk(mu);
        ended = true;
        cv.notify_all();
    }
    // Blocks until output is buffered or the child has ended, then hands over and consumes at most
    // n bytes; it returns 0 only once the child has ended and nothing is left, which marks the end
    // of output.
    long read(char* buf, size_t n) override {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !out.empty() || ended; });
        if (out.empty()) return 0;
        size_t k = std::min(n, out.size());
        std::copy_n(out.data(), k, buf);
        out.erase(0, k);
        return static_cast<long>(k);
    }
    void wait() override {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return ended; });
    }
    // Counts the call and always ends the child, unlike terminateJob, which ignoreJob can turn
    // into a no-op; the counter shows whether Stop had to fall back to this path.
    void terminate() override {
        ++terminated;
        exit();
    }
    bool hasJob() override { return job; }
    void terminateJob() override {
        ++jobTerminated;
        if (!ignoreJob) exit();
    }
    void closeJob() override { job = false; }

    std::mutex mu;
    std::condition_variable cv;
    std::string out;
    bool ended = false;
    // Atomic because the Runner's waiter thread clears it through closeJob while the test thread
    // reads it.
    std::atomic<bool> job{true};
    bool ignoreJob = false;
    // Atomic counters, read on the test thread, that show which of the two termination paths the
    // Runner took.
    std::atomic<int> terminated{0}, jobTerminated{0};
};

class FakeHost : public ProcessHost {
public:
    std::string help = "  -machine  status lines\n  -remember keep the key\n";
    std::string version = "quorvel-agent 1.7.1\r\n";
    std::vector<std::vector<std::string>> launches;
    std::shared_ptr<FakeChild> next = std::make_shared<FakeChild>();
    std::string launchError;

    // A non-empty launchError fails the launch before anything is recorded. On success the
    // prepared child is returned and replaced with a fresh one, so a test must take host.next
    // before Start to hold the child it gets.
    std::expected<std::shared_ptr<ChildProcess>, std::string> launch(const std::string&,
                                                                     const std::vector<std::string>& args) override {
        if (!launchError.empty()) return std::unexpected(launchError);
        launches.push_back(args);
        auto c = next;
        next = std::make_shared<FakeChild>();
        return c;
    }
    // Answers the probe: "-help" as the first argument gets the help text and anything else gets
    // the version text, always with exit code 0 and no error.
    CaptureResult capture(const std::string&, const std::vector<std::string>& args) override {
        return {args[0] == "-help" ? help : version, 0, ""};
    }
};

class FakeFiles : public AgentLocator {
public:
    std::map<std::string, std::string> envs;
    std::set<std::string> files;
    std::string dir = "C:\\Apps\\Tray";
    std::map<std::string, std::string> onPath;
    std::string env(const std::string& n) override { return envs.count(n) ? envs[n] : ""; }
    bool isFile(const std::string& p) override { return files.count(p) > 0; }
    std::string exeDir() override { return dir; }
    std::string searchPath(const std::string& n) override { return onPath.count(n) ? onPath[n] : ""; }
};

template <class F>
bool eventually(F f) {
    // Polls 200 times, 5 ms apart, which is about one second, then checks once more and returns
    // that result.
    for (int i = 0; i < 200; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

}  // namespace

TEST(AgentSearch, Order) {
    FakeFiles f;
    EXPECT_EQ(findAgent(f), "");
    // Each later step adds a candidate that outranks all earlier ones: a PATH hit, then
    // ProgramFiles\Quorvel, then LOCALAPPDATA\Quorvel, then the tray's own directory, then
    // QUORVEL_AGENT.
    f.onPath["quorvel-agent-windows-amd64.exe"] = "C:\\bin\\quorvel-agent-windows-amd64.exe";
    EXPECT_EQ(findAgent(f), "C:\\bin\\quorvel-agent-windows-amd64.exe");
    f.envs["ProgramFiles"] = "C:\\Program Files";
    f.files.insert("C:\\Program Files\\Quorvel\\quorvel-agent-windows-arm64.exe");
    EXPECT_EQ(findAgent(f), "C:\\Program Files\\Quorvel\\quorvel-agent-windows-arm64.exe");
    // The trailing backslash on LOCALAPPDATA does not produce a doubled separator in the result.
    f.envs["LOCALAPPDATA"] = "C:\\Users\\a\\AppData\\Local\\";
    f.files.insert("C:\\Users\\a\\AppData\\Local\\Quorvel\\quorvel-agent.exe");
    EXPECT_EQ(findAgent(f), "C:\\Users\\a\\AppData\\Local\\Quorvel\\quorvel-agent.exe");
    f.files.insert("C:\\Apps\\Tray\\quorvel-agent-windows-amd64.exe");
    EXPECT_EQ(findAgent(f), "C:\\Apps\\Tray\\quorvel-agent-windows-amd64.exe");
    f.envs["QUORVEL_AGENT"] = "D:\\missing.exe";  // not a file: ignored
    EXPECT_EQ(findAgent(f), "C:\\Apps\\Tray\\quorvel-agent-windows-amd64.exe");
    f.files.insert("D:\\missing.exe");
    EXPECT_EQ(findAgent(f), "D:\\missing.exe");
}

TEST(AgentProbe, HelpAndVersion) {
    FakeHost h;
    auto p = probeAgent(h, "a.exe");
    // Remember follows whether the help text offers -remember. The version "1.7.1" is taken from
    // the "quorvel-agent 1.7.1" line without its CR LF, while output like "something 2" gives an
    // empty version.
    EXPECT_TRUE(p.remember);
    EXPECT_EQ(p.version, "1.7.1");
    h.help = "usage: -machine -mode";
    h.version = "something 2";
    p = probeAgent(h, "a.exe");
    EXPECT_FALSE(p.remember);
    EXPECT_EQ(p.version, "");
    p = probeAgent(h, "");
    EXPECT_FALSE(p.remember);
}

TEST(AgentArgs, RememberOnlyRemoteWithSupport) {
    using V = std::vector<std::string>;
    EXPECT_EQ(agentArgs(false, true, true), (V{"-machine", "-mode", "lan"}));
    EXPECT_EQ(agentArgs(true, false, true), (V{"-machine", "-mode", "remote"}));
    EXPECT_EQ(agentArgs(true, true, false), (V{"-machine", "-mode", "remote"}));
    // -remember is appended only when all three flags are true; any false flag drops it.
    EXPECT_EQ(agentArgs(true, true, true), (V{"-machine", "-mode", "remote", "-remember"}));
}

TEST(Runner, StartReadStop) {
    FakeHost host;
    FakeFiles files;
    files.files.insert("C:\\Apps\\Tray\\quorvel-agent.exe");
    Runner r(host, files);
    // The constructor already resolves the path and probes it, so Path and Remember are set before
    // any Start.
    EXPECT_EQ(r.Path, "C:\\Apps\\Tray\\quorvel-agent.exe");
    EXPECT_TRUE(r.Remember);
    EXPECT_FALSE(r.Running());

    auto child = host.next;
    std::atomic<int> outputs{0}, exits{0};
    ASSERT_TRUE(r.Start(true, true, [&] { ++outputs; }, [&] { ++exits; }));
    EXPECT_TRUE(r.Running());
    // A second Start while the agent runs returns success without launching, so launches stays at
    // one.
    ASSERT_TRUE(r.Start(false, false, nullptr, nullptr));  // already running: nothing
    EXPECT_EQ(host.launches.size(), 1u);
    EXPECT_EQ(host.launches[0].back(), "-remember");

    // The second line arrives in two writes: "sta" and "tus=waiting" must be joined and the CR
    // removed, and the trailing "partial" is held back because no newline has come yet.
    child->write("@qv url=https://x/#k=a\r\n@qv sta");
    ASSERT_TRUE(eventually([&] { return r.lines().size() == 1; }));
    child->write("tus=waiting\npartial");
    ASSERT_TRUE(eventually([&] { return r.lines().size() == 2; }));
    EXPECT_EQ(*r.lines().poll(), "@qv url=https://x/#k=a");
    EXPECT_EQ(*r.lines().poll(), "@qv status=waiting");
    EXPECT_FALSE(r.lines().poll());
    // The output callback fires per chunk read, so two writes give at least two calls.
    EXPECT_GE(outputs.load(), 2);

    r.Stop();
    // Stop ends the job first, and terminate is only the fallback, so terminate stays at zero when
    // the job kill works.
    EXPECT_EQ(child->jobTerminated.load(), 1);
    EXPECT_EQ(child->terminated.load(), 0);
    // The exit callback fires once, after the waiter sees the child end.
    ASSERT_TRUE(eventually([&] { return exits.load() == 1; }));
    EXPECT_FALSE(r.Running());
    EXPECT_FALSE(child->job);  // the waiter closed the job

    // a stopped agent can be started again, in LAN mode never with -remember
    ASSERT_TRUE(r.Start(false, true, nullptr, nullptr));
    EXPECT_EQ(host.launches[1], (std::vector<std::string>{"-machine", "-mode", "lan"}));
    r.Stop();
}

TEST(Runner, StopFallsBackToTerminateAfterTwoSeconds) {
    FakeHost host;
    FakeFiles files;
    files.files.insert("C:\\Apps\\Tray\\quorvel-agent.exe");
    Runner r(host, files);
    auto child = host.next;
    // The job kill is ignored, so Stop must wait about two seconds before calling terminate; the
    // 1900 ms bound leaves room for timer slack.
    child->ignoreJob = true;
    ASSERT_TRUE(r.Start(false, false, nullptr, nullptr));
    auto t0 = std::chrono::steady_clock::now();
    r.Stop();
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 1900ms);
    EXPECT_EQ(child->terminated.load(), 1);
    ASSERT_TRUE(eventually([&] { return !r.Running(); }));
}

TEST(Runner, ExitFromOutsideAndErrors) {
    FakeHost host;
    FakeFiles files;
    Runner none(host, files);
    auto err = none.Start(false, false, nullptr, nullptr);
    ASSERT_FALSE(err);
    // When no agent was found, Start fails with the text "no agent" and launches nothing.
    EXPECT_EQ(err.error(), "no agent");

    files.files.insert("C:\\Apps\\Tray\\quorvel-agent.exe");
    Runner r(host, files);
    host.launchError = "The system cannot find the file specified.";
    err = r.Start(false, false, nullptr, nullptr);
    ASSERT_FALSE(err);
    // The launch error text is passed through unchanged, and the Runner stays not running.
    EXPECT_EQ(err.error(), "The system cannot find the file specified.");
    EXPECT_FALSE(r.Running());
    host.launchError.clear();

    auto child = host.next;
    std::atomic<int> exits{0};
    // The exit callback also fires when the child ends on its own, not through Stop.
    ASSERT_TRUE(r.Start(false, false, nullptr, [&] { ++exits; }));
    child->write("@qv status=waiting\n");
    child->exit();  // killed from outside
    ASSERT_TRUE(eventually([&] { return exits.load() == 1; }));
    EXPECT_FALSE(r.Running());
    EXPECT_EQ(*r.lines().poll(), "@qv status=waiting");  // lines printed before the end stay queued
}

TEST(LineQueue, DropsBeyondCapacity) {
    // With capacity 256, offers beyond that are dropped rather than evicting the oldest, so l0
    // still comes first; after one poll, exactly one more offer fits.
    LineQueue q(256);
    for (int i = 0; i < 300; ++i) q.offer("l" + std::to_string(i));
    EXPECT_EQ(q.size(), 256u);
    EXPECT_EQ(*q.poll(), "l0");
    EXPECT_TRUE(q.offer("again"));
    EXPECT_FALSE(q.offer("dropped"));
}
