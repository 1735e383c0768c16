/*
 * Starts and controls the agent on Windows. launch runs it hidden in a new process group, with
 * stdout on a pipe and stdin and stderr on NUL. It then puts the agent in a kill-on-close job and
 * wraps the process, pipe and job in a WinChild, which the Runner reads, waits on and terminates.
 * capture runs a program to completion, with stdout and stderr on one pipe, and returns its output
 * and exit code. The locator functions answer environment, file, own-directory and PATH lookups.
 */
#include "agent_win.h"

#include <windows.h>

#include <mutex>

#include "app.h"

namespace qv::tray {
namespace {

constexpr DWORD kNoWindow = 0x08000000;       // CREATE_NO_WINDOW
constexpr DWORD kNewGroup = 0x00000200;       // CREATE_NEW_PROCESS_GROUP

// Quotes one argument so the Windows command-line parser reads it back unchanged. Arguments with
// no space, tab, newline, vertical tab or quote pass as they are. Otherwise backslashes before a
// quote are doubled plus one, and a trailing run is doubled before the closing quote: a"b becomes
// "a\"b", and an empty argument becomes "" so it is not lost.
std::wstring quoteArg(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') q.append(slashes * 2 + 1, L'\\');
        else q.append(slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, L'\\');
    q += L'"';
    return q;
}

// Opens the NUL device with the given attributes so the handle can be inherited; callers check for
// INVALID_HANDLE_VALUE before closing it.
HANDLE openNul(SECURITY_ATTRIBUTES* sa) {
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, sa, OPEN_EXISTING, 0,
                       nullptr);
}

// Puts the process in a new job that ends every process in it once its last handle closes. On any
// failure it returns null, and the agent then runs without a job, with terminateJob falling back
// to TerminateProcess.
HANDLE assignJob(DWORD pid) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    // Assigning the process to the job needs PROCESS_TERMINATE and PROCESS_SET_QUOTA rights; this
    // temporary handle is closed on both paths.
    HANDLE p = OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, pid);
    if (!p) {
        CloseHandle(job);
        return nullptr;
    }
    if (!AssignProcessToJobObject(job, p)) {
        CloseHandle(p);
        CloseHandle(job);
        return nullptr;
    }
    CloseHandle(p);
    return job;
}

class WinChild : public ChildProcess {
public:
    WinChild(HANDLE proc, HANDLE out, HANDLE job) : proc_(proc), out_(out), job_(job) {}
    // Closing the job first ends the agent through kill-on-close if it is still alive, before the
    // pipe and process handles are released.
    ~WinChild() override {
        closeJob();
        if (out_) CloseHandle(out_);
        if (proc_) CloseHandle(proc_);
    }
    long read(char* buf, size_t n) override {
        DWORD got = 0;
        if (!ReadFile(out_, buf, static_cast<DWORD>(n), &got, nullptr)) return -1;
        return static_cast<long>(got);
    }
    void wait() override { WaitForSingleObject(proc_, INFINITE); }
    void terminate() override { TerminateProcess(proc_, 1); }
    bool hasJob() override {
        std::lock_guard lk(mu_);
        return job_ != nullptr;
    }
    // Ends the whole job, and so any processes the agent started inside it, or only the agent when
    // no job was assigned; the lock stops it from using a handle the waiter is closing.
    void terminateJob() override {
        std::lock_guard lk(mu_);
        if (job_) TerminateJobObject(job_, 0);
        else TerminateProcess(proc_, 1);
    }
    void closeJob() override {
        std::lock_guard lk(mu_);
        if (job_) CloseHandle(job_);
        job_ = nullptr;
    }

private:
    std::mutex mu_;  // the UI thread terminates while the waiter may close the job
    HANDLE proc_, out_, job_;
};

}  // namespace

// Puts the quoted program path first so the child sees it as argv[0], then each quoted argument
// after a space.
std::wstring commandLine(const std::string& path, const std::vector<std::string>& args) {
    std::wstring cmd = quoteArg(u16(path));
    for (const auto& a : args) cmd += L" " + quoteArg(u16(a));
    return cmd;
}

std::expected<std::shared_ptr<ChildProcess>, std::string> WinProcessHost::launch(
    const std::string& path, const std::vector<std::string>& args) {
    // Inheritable so the child receives the pipe's write end and NUL; the read end is then made
    // non-inheritable so only the tray holds it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) return std::unexpected(errorText(GetLastError()));
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = openNul(&sa);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    si.hStdError = nul;
    si.hStdInput = nul;
    PROCESS_INFORMATION pi{};
    std::wstring app = u16(path), cmd = commandLine(path, args);
    // cmd.data() passes a writable buffer because CreateProcessW may modify the command line;
    // handle inheritance is on so the standard handles reach the child.
    BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, kNoWindow | kNewGroup, nullptr, nullptr,
                             &si, &pi);
    // Saved at once because the CloseHandle calls below may overwrite the last error.
    DWORD err = GetLastError();
    CloseHandle(wr);  // our copy; the pipe ends when the agent's copy closes
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(rd);
        return std::unexpected(errorText(err));
    }
    CloseHandle(pi.hThread);
    // The job is assigned only after the process has started, and a null job is accepted.
    HANDLE job = assignJob(pi.dwProcessId);
    return std::make_shared<WinChild>(pi.hProcess, rd, job);
}

CaptureResult WinProcessHost::capture(const std::string& path, const std::vector<std::string>& args) {
    CaptureResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) {
        r.error = errorText(GetLastError());
        return r;
    }
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = openNul(&sa);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = wr;
    // stderr shares the pipe with stdout here, so the captured output contains both.
    si.hStdError = wr;
    si.hStdInput = nul;
    PROCESS_INFORMATION pi{};
    std::wstring app = u16(path), cmd = commandLine(path, args);
    BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, kNoWindow, nullptr, nullptr, &si, &pi);
    DWORD err = GetLastError();
    CloseHandle(wr);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(rd);
        r.error = errorText(err);
        return r;
    }
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0) r.output.append(buf, got);
    CloseHandle(rd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.exitCode = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return r;
}

std::string envVar(const std::string& name) {
    std::wstring n = u16(name);
    // The first call, with no buffer, returns the length including the terminator, or 0 when
    // unset; the second returns the count without it, which trims the string.
    DWORD len = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (len == 0) return "";
    std::wstring v(len, L'\0');
    DWORD got = GetEnvironmentVariableW(n.c_str(), v.data(), len);
    v.resize(got);
    return u8(v);
}

std::string WinAgentLocator::env(const std::string& name) { return envVar(name); }

bool WinAgentLocator::isFile(const std::string& path) {
    DWORD a = GetFileAttributesW(u16(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The directory of the own executable without a trailing separator, or empty when the path is
// unknown or has no separator.
std::string WinAgentLocator::exeDir() {
    auto p = exePath();
    if (!p) return "";
    auto slash = p->find_last_of("\\/");
    return slash == std::string::npos ? "" : p->substr(0, slash);
}

std::string WinAgentLocator::searchPath(const std::string& name) {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = SearchPathW(nullptr, u16(name).c_str(), nullptr, MAX_PATH * 4, buf, nullptr);
    // 0 means not found, and a value at least the buffer size means the path did not fit; both
    // give an empty result, as does a hit that is a directory.
    if (n == 0 || n >= MAX_PATH * 4) return "";
    std::string p = u8(std::wstring(buf, n));
    return isFile(p) ? p : "";
}

}  // namespace qv::tray
