// Stand-in for quorvel-agent in the Wine test: answers -help and -version like the agent, and in
// machine mode plays the script named by QV_STANDIN_SCRIPT, then stays alive until it is killed.
// Script lines: a status line is printed as it stands; "sleep MS" pauses; "wait PATH" blocks until
// the file exists (the test's way of saying "a phone pairs now"). QV_STANDIN_LOG, when set, gets
// one line per run with the process id and the arguments.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void out(const std::string& s) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD n = 0;
    WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
    FlushFileBuffers(h);
}

std::wstring env(const wchar_t* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n && n < 4096 ? std::wstring(buf, n) : L"";
}

std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) args += ' ';
        args += narrow(argv[i]);
    }
    if (argc == 2 && std::wstring(argv[1]) == L"-help") {
        out("Usage of quorvel-agent:\n  -machine\n    \tstatus lines for a front-end\n  -mode string\n"
            "    \tlan or remote\n  -remember\n    \tkeep the key between runs\n");
        return 0;
    }
    if (argc == 2 && std::wstring(argv[1]) == L"-version") {
        out("quorvel-agent 1.7.1\n");
        return 0;
    }
    if (std::wstring log = env(L"QV_STANDIN_LOG"); !log.empty()) {
        FILE* f = _wfopen(log.c_str(), L"ab");
        if (f) {
            std::fprintf(f, "pid=%lu args=%s\n", GetCurrentProcessId(), args.c_str());
            std::fclose(f);
        }
    }
    std::wstring script = env(L"QV_STANDIN_SCRIPT");
    FILE* f = script.empty() ? nullptr : _wfopen(script.c_str(), L"rb");
    if (f) {
        char line[8192];
        while (std::fgets(line, sizeof line, f)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            if (l.rfind("sleep ", 0) == 0) {
                Sleep(static_cast<DWORD>(std::stoul(l.substr(6))));
            } else if (l.rfind("wait ", 0) == 0) {
                std::string path = l.substr(5);
                while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(100);
            } else if (!l.empty()) {
                out(l + "\n");
            }
        }
        std::fclose(f);
    }
    Sleep(INFINITE);
    return 0;
}
