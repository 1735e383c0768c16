// Child processes with a time limit: standard input fed from memory, standard output
// captured, the child's process group killed when the limit passes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace qv::platform {

namespace {

constexpr size_t kStderrKeep = 512;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there now; false at end of stream or on error.
bool drain(int fd, std::string& into, size_t keep) {
  char buf[16384];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      if (into.size() < keep) into.append(buf, std::min<size_t>(r, keep - into.size()));
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string exitText(int status, const std::string& errText) {
  std::string e;
  if (WIFEXITED(status))
    e = "exit status " + std::to_string(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    e = "killed by signal " + std::to_string(WTERMSIG(status));
  else
    e = "abnormal exit";
  auto line = errText.substr(0, errText.find('\n'));
  if (!line.empty()) e += ": " + line;
  return e;
}

}  // namespace

RunResult runRaw(std::chrono::milliseconds limit, const std::string& program,
                 const std::vector<std::string>& args, std::string_view input) {
  using clock = std::chrono::steady_clock;
  RunResult res;
  // Standard input is a socket pair so a child that stops reading cannot raise SIGPIPE
  // in the agent (send with MSG_NOSIGNAL).
  int inPair[2], outPipe[2], errPipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
    res.error = "start " + program + ": " + std::strerror(errno);
    return res;
  }
  Fd inParent(inPair[0]), inChild(inPair[1]);
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    res.error = "start " + program + ": " + std::strerror(errno);
    return res;
  }
  Fd outParent(outPipe[0]), outChild(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    res.error = "start " + program + ": " + std::strerror(errno);
    return res;
  }
  Fd errParent(errPipe[0]), errChild(errPipe[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inChild.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, outChild.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, errChild.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so the time limit also ends anything the child started; default
  // signal handling and an empty mask for the child whatever the agent set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  inChild.reset();
  outChild.reset();
  errChild.reset();
  if (rc != 0) {
    res.error = "start " + program + ": " + std::strerror(rc);
    return res;
  }

  setNonBlocking(inParent.fd);
  setNonBlocking(outParent.fd);
  setNonBlocking(errParent.fd);
  size_t fed = 0;
  if (input.empty()) inParent.reset();

  const auto deadline = clock::now() + limit;
  std::string errText;
  int status = 0;
  bool exited = false, timedOut = false;
  bool outOpen = true, errOpen = true;
  while (!exited) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p[3];
    nfds_t n = 0;
    if (outOpen) p[n++] = {outParent.fd, POLLIN, 0};
    if (errOpen) p[n++] = {errParent.fd, POLLIN, 0};
    if (inParent.fd >= 0) p[n++] = {inParent.fd, POLLOUT, 0};
    // Wake now and then to notice the child's exit: a program that leaves a background
    // child holding our pipes (xclip does) never closes them.
    int wait = static_cast<int>(std::min<int64_t>(left.count(), 20));
    ::poll(p, n, wait);
    if (outOpen) outOpen = drain(outParent.fd, res.out, SIZE_MAX);
    if (errOpen) errOpen = drain(errParent.fd, errText, kStderrKeep);
    if (inParent.fd >= 0) {
      while (fed < input.size()) {
        ssize_t w = ::send(inParent.fd, input.data() + fed, input.size() - fed, MSG_NOSIGNAL);
        if (w > 0) {
          fed += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else {
          if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fed = input.size();
          break;
        }
      }
      if (fed >= input.size()) inParent.reset();
    }
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) exited = true;
    // Someone set SIGCHLD to be ignored: the child was reaped for us, status unknown.
    if (w < 0 && errno == ECHILD) {
      exited = true;
      status = 0;
    }
  }
  if (timedOut) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    res.error = program + ": time limit of " + std::to_string(limit.count()) + " ms passed";
    res.out.clear();
    return res;
  }
  // The child is gone; take what it left in the pipes.
  if (outOpen) drain(outParent.fd, res.out, SIZE_MAX);
  if (errOpen) drain(errParent.fd, errText, kStderrKeep);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) res.error = exitText(status, errText);
  return res;
}

RunResult runOut(std::chrono::milliseconds limit, const std::string& program,
                 const std::vector<std::string>& args, std::string_view input) {
  auto r = runRaw(limit, program, args, input);
  const char* ws = " \t\r\n\v\f";
  auto b = r.out.find_first_not_of(ws);
  if (b == std::string::npos) {
    r.out.clear();
  } else {
    r.out.erase(r.out.find_last_not_of(ws) + 1);
    r.out.erase(0, b);
  }
  return r;
}

}  // namespace qv::platform
