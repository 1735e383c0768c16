// Test helpers for remote mode: a test CA with a relay certificate, quorvel-relay as a
// child process, and scripted relay clients (host or phone) over WSS or plain WS.
// Shared by the relay's own tests and the agent's relay tests.
#pragma once

#include "lan_harness.h"

#include <fstream>
#include <regex>
#include <variant>

namespace qv::test {

// A throw-away CA and a certificate for 127.0.0.1 and localhost signed by it, made with
// the openssl command.
struct TestCA {
  // Each openssl step runs only if the previous one exited 0, because && short-circuits, so ok
  // ends true only when every command succeeded. Output is discarded, so ok is the only sign of
  // failure. Every key is P-256 with -nodes (unencrypted), and every certificate is valid for two
  // days.
  TestCA() {
    const std::string d = dir.path;
    // This file must exist before the relay signing step, which reads it through -extfile.
    // CA:FALSE stops the relay certificate from signing others.
    std::ofstream(d + "/ext.cnf") << "basicConstraints=CA:FALSE\n"
                                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // std::system runs the command through the shell, so this redirection works.
    const std::string q = " >/dev/null 2>&1";
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    ok = std::system(("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                      "/ca.pem -days 2 -subj /CN=qv-test-ca" +
                      " -addext basicConstraints=critical,CA:TRUE" +
                      " -addext keyUsage=critical,keyCertSign,cRLSign" + q)
                         .c_str()) == 0 &&
         std::system(("openssl req" + ec + " -keyout " + d + "/relay.key -out " + d +
                      "/relay.csr -subj /CN=127.0.0.1" + q)
                         .c_str()) == 0 &&
         std::system(("openssl x509 -req -in " + d + "/relay.csr -CA " + d + "/ca.pem -CAkey " +
                      d + "/ca.key -CAcreateserial -days 2 -out " + d + "/relay.pem -extfile " + d +
                      "/ext.cnf" + q)
                         .c_str()) == 0;
    // Signed by the CA but for another name only.
    ok = ok && std::system(("openssl req" + ec + " -keyout " + d + "/other.key -out " + d +
                            "/other.csr -subj /CN=other.example" + q)
                               .c_str()) == 0;
    std::ofstream(d + "/other.cnf") << "basicConstraints=CA:FALSE\nsubjectAltName=DNS:other.example\n";
    ok = ok && std::system(("openssl x509 -req -in " + d + "/other.csr -CA " + d + "/ca.pem -CAkey " +
                            d + "/ca.key -CAcreateserial -days 2 -out " + d + "/other.pem -extfile " +
                            d + "/other.cnf" + q)
                               .c_str()) == 0;
    // A certificate from another CA, for the "not trusted" cases.
    ok = ok && std::system(("openssl req -x509" + ec + " -keyout " + d + "/self.key -out " + d +
                            "/self.pem -days 2 -subj /CN=127.0.0.1" +
                            " -addext subjectAltName=IP:127.0.0.1" + q)
                               .c_str()) == 0;
  }
  // These are fixed paths under dir; when ok is false, some of the files may be missing.
  std::string caFile() const { return dir.path + "/ca.pem"; }
  std::string certFile() const { return dir.path + "/relay.pem"; }
  std::string keyFile() const { return dir.path + "/relay.key"; }
  std::string selfCertFile() const { return dir.path + "/self.pem"; }
  std::string selfKeyFile() const { return dir.path + "/self.key"; }
  std::string otherCertFile() const { return dir.path + "/other.pem"; }
  std::string otherKeyFile() const { return dir.path + "/other.key"; }
  // Members are constructed before the constructor body runs, so dir.path is already set when the
  // body uses it.
  TempDir dir;
  bool ok = false;
};

// Any program of the build as a child process, its output collected line by line.
class ChildProcess {
 public:
  // The child redirects stdout and stderr into pipes and stdin to /dev/null, sets env, then execs.
  // The parent keeps the read ends and feeds them to the two LineSinks.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int outPipe[2], errPipe[2];
    // On failure pid stays -1 and no sink is started; kill() then only joins the sinks.
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return;
    const std::string bin =
        program.starts_with("/") ? program : std::string(QV_BIN_DIR) + "/" + program;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      // With stdin on /dev/null, any read of stdin gets end of file instead of waiting on the
      // test's terminal.
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      ::close(outPipe[0]);
      ::close(errPipe[0]);
      // This only changes the child's environment, which execv passes on to the program.
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      // argv[0] is the full path. execv takes char* const*, hence the const_cast; the strings stay
      // alive until exec.
      std::vector<char*> argv{const_cast<char*>(bin.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      // This runs only if execv failed. _exit skips the atexit handlers and stdio flushing
      // inherited from the parent.
      _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has closed its write ends, so each sink sees end of file once the child exits.
    out.start(outPipe[0]);
    err.start(errPipe[0]);
  }
  ~ChildProcess() { kill(); }
  // SIGKILL, then waitpid to reap the child. This is skipped when waitExit has already reaped it,
  // so the same pid is never waited on twice. The sinks are joined after the child is gone, when
  // their pipes are at end of file.
  void kill() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      int st;
      ::waitpid(pid, &st, 0);
      exited = true;
    }
    out.join();
    err.join();
  }
  // Polls every 20 ms. It returns the exit code, or 128 plus the signal number (SIGKILL gives
  // 137). It gives nullopt at the limit and leaves the child running.
  std::optional<int> waitExit(std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        exited = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // waitpid with WNOHANG returns 0 while the child is still alive.
  bool running() {
    if (exited) return false;
    int st = 0;
    return ::waitpid(pid, &st, WNOHANG) == 0;
  }
  // Joins all stderr lines collected so far, one per line, for use in failure messages.
  std::string errText() {
    std::string s;
    for (auto& l : err.all()) s += l + "\n";
    return s;
  }

  pid_t pid = -1;
  bool exited = false;
  LineSink out, err;
};

// quorvel-relay on loopback. With a CA: HTTPS/WSS with the CA's relay certificate.
class RelayProcess {
 public:
  // Port 0 lets the OS pick the port. Without a CA the relay gets no certificate arguments. The
  // real port is read back from the relay's stderr; if no matching line shows up, port keeps the
  // value passed in.
  explicit RelayProcess(const TestCA* ca, std::vector<std::string> extra = {}, int port = 0) {
    std::vector<std::string> args{"-listen", "127.0.0.1:" + std::to_string(port)};
    if (ca) {
      args.insert(args.end(), {"-cert", ca->certFile(), "-key", ca->keyFile()});
    }
    // Extra flags go after the listen and certificate flags.
    args.insert(args.end(), extra.begin(), extra.end());
    proc.emplace("quorvel-relay", args);
    static const std::regex re(".*listening on 127\\.0\\.0\\.1:([0-9]+).*");
    auto i = proc->err.waitFor([](const std::string& l) { return std::regex_match(l, re); });
    if (i) {
      std::smatch m;
      // The line is copied into a local string so the text that m refers to stays alive while m is
      // used.
      std::string line = proc->err.all()[*i];
      std::regex_match(line, m, re);
      this->port = std::stoi(m[1]);
    }
  }
  void kill() { proc->kill(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // optional, so the child can be constructed in the body once args is built.
  std::optional<ChildProcess> proc;
  int port = 0;
};

// A relay client speaking frames: WSS checked against a CA file, or plain WS. A read
// that times out stays pending (the socket is not touched), so quiet() can be asked
// without ending the connection.
class RelayClient {
 public:
  using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  using Plain = websocket::stream<beast::tcp_stream>;

  // The TLS context is always constructed but loaded only when a CA file is given; an empty caFile
  // means plain WS.
  explicit RelayClient(const std::string& caFile = "") : tls(ssl::context::tls_client) {
    if (caFile.empty()) {
      ws = std::make_unique<Plain>(ioc);
    } else {
      tls.load_verify_file(caFile);
      // verify_peer makes the handshake fail for a chain that does not lead to caFile, such as
      // self.pem.
      tls.set_verify_mode(ssl::verify_peer);
      ws = std::make_unique<Tls>(ioc, tls);
    }
  }

  // f is called with whichever stream the variant holds. It must compile for both Tls and Plain
  // and return the same type for both, as std::visit requires.
  template <class F>
  auto with(F f) {
    return std::visit([&](auto& p) { return f(*p); }, ws);
  }

  // TCP connect, then (for Tls only) the TLS handshake, then the websocket handshake on /ws. Each
  // step has 5 s, and the first error is returned.
  beast::error_code connect(int port, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return with([&](auto& s) -> beast::error_code {
      auto& lowest = beast::get_lowest_layer(s);
      tcp::endpoint ep(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
      if (auto ec = run([&](auto h) { lowest.async_connect(ep, h); }, 5s)) return ec;
      if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Tls>) {
        // The expected peer IP is set before the handshake, so a certificate valid only for
        // other.example fails verification.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.next_layer().native_handle()), "127.0.0.1");
        if (auto ec = run([&](auto h) { s.next_layer().async_handshake(ssl::stream_base::client, h); },
                          5s))
          return ec;
      }
      // Incoming messages are capped at 1 MiB (1 << 20 bytes).
      s.read_message_max(1 << 20);
      // headers is captured by value because the stream stores the decorator and calls it later,
      // during the handshake.
      s.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (auto& [k, v] : headers) req.set(k, v);
      }));
      return run([&](auto h) { s.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", h); },
                 5s);
    });
  }

  // The text or binary opcode is set per message. The 20 s limit allows for large payloads.
  beast::error_code sendText(const std::string& text, bool binary = false) {
    return with([&](auto& s) {
      s.binary(binary);
      return run([&](auto h) { s.async_write(net::buffer(text), h); }, 20s);
    });
  }
  beast::error_code send(const Frame& f) { return sendText(encodeFrame(f)); }

  // One message; nullopt on a read error (kept in lastError) or after the limit
  // (lastError = timeout, the read stays pending for the next call).
  std::optional<std::string> readText(std::chrono::milliseconds limit = 5s) {
    // A read left pending by a timed-out call is reused rather than restarted, so the message it
    // eventually gets is not lost. buf is cleared only when a new read starts.
    if (!readPending) {
      buf.consume(buf.size());
      // The handler holds its own reference, so it can safely complete during a later call.
      readResult = std::make_shared<std::optional<beast::error_code>>();
      readPending = true;
      with([&](auto& s) {
        s.async_read(buf, [r = readResult](beast::error_code ec, size_t) { *r = ec; });
        return 0;
      });
    }
    pump([r = readResult] { return r->has_value(); }, limit);
    if (!readResult->has_value()) {
      // A timeout leaves the socket and the read untouched, unlike run(), which closes the socket.
      lastError = beast::error::timeout;
      return std::nullopt;
    }
    readPending = false;
    lastError = **readResult;
    if (lastError) return std::nullopt;
    // buf was emptied before this read, so it holds exactly this message.
    return beast::buffers_to_string(buf.data());
  }
  std::optional<Frame> read(std::chrono::milliseconds limit = 5s) {
    auto t = readText(limit);
    if (!t) return std::nullopt;
    return decodeFrame(*t);
  }
  // Reads until a frame of type t arrives (others are skipped).
  std::optional<Frame> readUntil(const std::string& t, std::chrono::milliseconds limit = 5s) {
    // The remaining time is recomputed on each pass. A read error, including a timeout, ends the
    // loop. A message that does not decode leaves lastError clear and is skipped.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      auto f = read(left);
      if (!f) {
        if (lastError) return std::nullopt;
        continue;  // not a frame
      }
      if (f->t == t) return f;
    }
    return std::nullopt;
  }
  // True when nothing arrives within the limit and the socket stays open.
  bool quiet(std::chrono::milliseconds limit = 300ms) {
    auto t = readText(limit);
    // A message that arrives, or a closed socket, gives false; an arriving message is consumed.
    return !t && lastError == beast::error::timeout;
  }
  websocket::close_reason closeReason() {
    return with([](auto& s) { return s.reason(); });
  }
  // Closes the TCP socket with no close frame and ignores any error. Pending operations then
  // complete with an error.
  void closeNow() {
    with([](auto& s) {
      beast::error_code ec;
      beast::get_lowest_layer(s).socket().close(ec);
      return 0;
    });
  }

  // Convenience for the protocol.
  std::optional<Frame> host(const std::string& room = "") {
    // Returns the next frame received, whatever its type, or nullopt if the send fails.
    Frame f;
    f.t = "host";
    f.room = room;
    if (send(f)) return std::nullopt;
    return read();
  }
  std::optional<Frame> join(const std::string& room) {
    Frame f;
    f.t = "join";
    f.room = room;
    if (send(f)) return std::nullopt;
    return read();
  }
  beast::error_code data(const std::string& payload, int64_t to = 0) {
    Frame f;
    f.t = "data";
    f.payload = payload;
    f.to = to;
    return send(f);
  }

  // Single-threaded and driven only by pump(), so every handler runs inside a call on this object.
  net::io_context ioc;
  // Declared before ws, so it is constructed first and destroyed last; the TLS stream refers to
  // this context.
  ssl::context tls;
  std::variant<std::unique_ptr<Tls>, std::unique_ptr<Plain>> ws;
  beast::flat_buffer buf;
  beast::error_code lastError;

 private:
  // run_one_until runs at most one handler or returns at end. The io_context stops when it runs
  // out of work, and a stopped context returns at once until restart() is called.
  template <class Pred>
  void pump(Pred done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (ioc.stopped()) ioc.restart();
      ioc.run_one_until(end);
    }
  }
  // One operation with a time limit; on time-out the socket is closed.
  template <class Start>
  beast::error_code run(Start start, std::chrono::milliseconds limit) {
    // On timeout the socket is closed and the context is pumped for up to 2 s more, so the aborted
    // operation finishes before the buffers and endpoints it uses go out of scope. The client
    // cannot be used after that.
    auto r = std::make_shared<std::optional<beast::error_code>>();
    start([r](beast::error_code ec, auto&&...) { *r = ec; });
    pump([&] { return r->has_value(); }, limit);
    if (r->has_value()) return **r;
    closeNow();
    pump([&] { return r->has_value(); }, 2s);
    return beast::error::timeout;
  }

  // True while an async_read started by readText is still outstanding between calls.
  bool readPending = false;
  std::shared_ptr<std::optional<beast::error_code>> readResult;
};

// The room and key of a remote link "https://HOST/r/ROOM#k=KEY[&p=1]".
struct RemoteLink {
  std::string host, room, key;
  bool persistent = false;
};
inline std::optional<RemoteLink> parseRemoteLink(const std::string& link) {
  static const std::regex re("https://([^/]+)/r/([A-Z0-9]+)#k=([A-Za-z0-9_-]{43})(&p=1)?");
  std::smatch m;
  if (!std::regex_match(link, m, re)) return std::nullopt;
  return RemoteLink{m[1], m[2], m[3], m[4].matched};
}

}  // namespace qv::test
