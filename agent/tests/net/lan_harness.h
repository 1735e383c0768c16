// Test helpers for the LAN server: the real agent as a child process, and a scripted
// phone speaking TLS websocket with sealed messages.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/frame.h"

namespace qv::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A port that was free a moment ago.
inline int freePort() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// The status lines come before the port is bound; waits until it accepts.
inline bool waitListening(int port, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    net::io_context ioc;
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qv-lan-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Lines of one output stream of the child, collected by a reader thread.
class LineSink {
 public:
  void start(int fd) {
    reader = std::thread([this, fd] {
      std::string partial;
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        partial.append(buf, size_t(n));
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
          std::lock_guard lk(mu);
          lines.push_back(partial.substr(0, nl));
          partial.erase(0, nl + 1);
          cv.notify_all();
        }
      }
      std::lock_guard lk(mu);
      if (!partial.empty()) lines.push_back(partial);
      closed = true;
      cv.notify_all();
      ::close(fd);
    });
  }
  void join() {
    if (reader.joinable()) reader.join();
  }
  std::vector<std::string> all() {
    std::lock_guard lk(mu);
    return lines;
  }
  // Waits until some line from index `from` on satisfies pred; returns its index.
  std::optional<size_t> waitFor(const std::function<bool(const std::string&)>& pred,
                                std::chrono::milliseconds limit = 10s, size_t from = 0) {
    std::unique_lock lk(mu);
    std::optional<size_t> found;
    cv.wait_for(lk, limit, [&] {
      for (size_t i = from; i < lines.size(); ++i) {
        if (pred(lines[i])) {
          found = i;
          return true;
        }
      }
      return closed;
    });
    return found;
  }
  std::optional<size_t> waitLine(const std::string& exact, std::chrono::milliseconds limit = 10s,
                                 size_t from = 0) {
    return waitFor([&](const std::string& l) { return l == exact; }, limit, from);
  }
  size_t size() {
    std::lock_guard lk(mu);
    return lines.size();
  }

 private:
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool closed = false;
};

// quorvel-agent as a child with its configuration and temporary folders in `home`,
// without a display, so its device back-ends do nothing. Killed at the end.
class AgentProcess {
 public:
  AgentProcess(const std::string& home, const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return;
    const char* build = std::getenv("QV_BUILD");
    const std::string bin =
        (build && *build ? std::string(build) + "/bin" : std::string(QV_BIN_DIR)) + "/quorvel-agent";
    pid = ::fork();
    if (pid == 0) {
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      ::close(outPipe[0]);
      ::close(errPipe[0]);
      setenv("XDG_CONFIG_HOME", home.c_str(), 1);
      setenv("TMPDIR", home.c_str(), 1);
      setenv("QUORVEL_NO_TELEMETRY", "1", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      std::vector<char*> argv{const_cast<char*>(bin.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out.start(outPipe[0]);
    err.start(errPipe[0]);
  }
  ~AgentProcess() {
    if (pid > 0 && !exited) {
      ::kill(pid, SIGKILL);
      int st;
      ::waitpid(pid, &st, 0);
    }
    out.join();
    err.join();
  }
  // The exit status, or nullopt when still running after the limit.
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
  // The value of the first status line with this key (after line `from`).
  std::optional<std::string> status(const std::string& key, std::chrono::milliseconds limit = 10s) {
    const std::string prefix = "@qv " + key + "=";
    auto i = out.waitFor([&](const std::string& l) { return l.starts_with(prefix); }, limit);
    if (!i) return std::nullopt;
    return out.all()[*i].substr(prefix.size());
  }

  pid_t pid = -1;
  bool exited = false;
  LineSink out, err;
};

// The key text of a LAN link "https://A:P/#k=KEY".
inline std::string keyOfLink(const std::string& link) {
  auto k = link.find("#k=");
  return k == std::string::npos ? "" : link.substr(k + 3);
}

inline std::shared_ptr<const Sealer> sealerFor(const std::string& keyText) {
  auto bytes = b64urlDecode(keyText);
  if (!bytes) return nullptr;
  auto s = NewSealer(*bytes);
  return s ? *s : nullptr;
}

// Runs one asynchronous operation on the client's own io_context with a time limit.
class Client {
 protected:
  template <class Start>
  beast::error_code runFor(Start start, std::chrono::milliseconds limit,
                           const std::function<void()>& cancel) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run_for(limit);
    if (!result) {
      cancel();
      ioc.restart();
      ioc.run_for(2s);
      return beast::error::timeout;
    }
    return *result;
  }
  net::io_context ioc;
};

// A scripted phone: TLS (checked against the agent's stored certificate when given) and
// a websocket at "/ws", sealing with the key of the link.
class Phone : public Client {
 public:
  explicit Phone(std::shared_ptr<const Sealer> s, const std::string& caFile = "")
      : sealer(std::move(s)), tls(ssl::context::tls_client) {
    if (!caFile.empty()) {
      tls.load_verify_file(caFile);
      tls.set_verify_mode(ssl::verify_peer);
    } else {
      tls.set_verify_mode(ssl::verify_none);
    }
    ws.emplace(ioc, tls);
  }

  // Connects to 127.0.0.1:port; origin empty: no Origin header. Returns the upgrade's
  // error and fills response.
  beast::error_code connect(int port, const std::string& origin = "") {
    auto& lowest = beast::get_lowest_layer(*ws);
    tcp::endpoint ep(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    auto cancel = [&] { lowest.close(); };
    if (auto ec = runFor([&](auto h) { lowest.async_connect(ep, h); }, 5s, cancel)) return ec;
    ws->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    if (auto ec = runFor([&](auto h) { ws->next_layer().async_handshake(ssl::stream_base::client, h); },
                         5s, cancel)) {
      return ec;
    }
    ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return runFor([&](auto h) { ws->async_handshake(response, host, "/ws", h); }, 5s, cancel);
  }

  beast::error_code sendText(const std::string& text, bool binary = false) {
    ws->binary(binary);
    return runFor([&](auto h) { ws->async_write(net::buffer(text), h); }, 5s,
                  [&] { beast::get_lowest_layer(*ws).close(); });
  }
  // True when sent.
  bool sendSealed(const boost::json::object& msg) {
    auto sealed = sealer->Seal(boost::json::serialize(msg));
    Frame f;
    f.t = "data";
    f.payload = *sealed;
    return !sendText(encodeFrame(f));
  }
  // One message; nullopt on a read error (kept in lastError) or after the limit.
  std::optional<std::string> readText(std::chrono::milliseconds limit = 5s) {
    buf.consume(buf.size());
    lastError = runFor([&](auto h) { ws->async_read(buf, h); }, limit,
                       [&] { beast::get_lowest_layer(*ws).close(); });
    if (lastError) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  // The next message, which must be a data frame that opens with our key.
  std::optional<boost::json::object> readSealed(std::chrono::milliseconds limit = 5s) {
    auto text = readText(limit);
    if (!text) return std::nullopt;
    auto f = decodeFrame(*text);
    if (!f || f->t != "data") return std::nullopt;
    auto plain = sealer->Open(f->payload);
    if (!plain) return std::nullopt;
    boost::system::error_code ec;
    auto v = boost::json::parse(*plain, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return v.get_object();
  }
  // Sends ping i and expects the very next message to be its pong.
  bool pingPong(int64_t i) {
    if (!sendSealed({{"t", "ping"}, {"i", i}})) return false;
    auto r = readSealed();
    return r && r->at("t") == "pong" && r->at("i") == i;
  }
  void closeNow() { beast::get_lowest_layer(*ws).close(); }

  std::shared_ptr<const Sealer> sealer;
  ssl::context tls;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  websocket::response_type response;
  beast::flat_buffer buf;
  beast::error_code lastError;
};

// One HTTPS request on a fresh connection (certificate not checked).
class HttpsClient : public Client {
 public:
  std::optional<http::response<http::string_body>> request(int port, http::request<http::string_body> req) {
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> s(ioc, tls);
    auto cancel = [&] { beast::get_lowest_layer(s).close(); };
    tcp::endpoint ep(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    if (auto ec = runFor([&](auto h) { beast::get_lowest_layer(s).async_connect(ep, h); }, 5s, cancel)) {
      lastError = ec;
      return {};
    }
    if (auto ec = runFor([&](auto h) { s.async_handshake(ssl::stream_base::client, h); }, 5s, cancel)) {
      lastError = ec;
      return {};
    }
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.prepare_payload();
    if (auto ec = runFor([&](auto h) { http::async_write(s, req, h); }, 5s, cancel)) {
      lastError = ec;
      return {};
    }
    beast::flat_buffer b;
    http::response<http::string_body> res;
    if (auto ec = runFor([&](auto h) { http::async_read(s, b, res, h); }, 5s, cancel)) {
      lastError = ec;
      return {};
    }
    cancel();
    return res;
  }
  std::optional<http::response<http::string_body>> get(int port, const std::string& target) {
    return request(port, http::request<http::string_body>{http::verb::get, target, 11});
  }
  beast::error_code lastError;
};

}  // namespace qv::test
