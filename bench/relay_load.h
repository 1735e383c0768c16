// Load generator shared by the relay benchmarks: hosts and phones speaking the relay's
// frames over plain websockets on one io_context, and the relays under test as child
// processes (quorvel-relay and the node `ws` reference in bench/reference/relay.js).
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../agent/tests/net/relay_harness.h"

namespace qv::bench {

using namespace qv::test;

// Monotonic clock in nanoseconds; only differences between two readings mean anything, since
// steady_clock's epoch is unspecified.
inline int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lifts the soft open-file limit to the hard limit so thousands of sockets fit in one process, and
// child processes started later inherit it. Return codes are ignored, so if the call fails the old
// limit stays and later connects fail instead.
inline void raiseFdLimit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

// Resident memory of a process in KiB, from /proc.
inline long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// A relay under test, started fresh.
struct RelayUnderTest {
  std::string name;
  // The running relay; its stderr lines are searched for the listening announcement.
  std::unique_ptr<ChildProcess> proc;
  // Port parsed from the relay's startup line; stays 0 unless start succeeds.
  int port = 0;

  // threads: quorvel-relay's -threads (0: its default, one per core).
  static std::unique_ptr<RelayUnderTest> start(const std::string& which, int maxClients,
                                               int threads = 0) {
    auto r = std::make_unique<RelayUnderTest>();
    r->name = which;
    // Both relays are told to bind port 0 so the kernel picks a free port; maxClients and threads
    // reach only quorvel-relay.
    if (which == "quorvel-relay") {
      r->proc = std::make_unique<ChildProcess>(
          "quorvel-relay", std::vector<std::string>{"-listen", "127.0.0.1:0", "-max-clients",
                                                    std::to_string(maxClients), "-threads",
                                                    std::to_string(threads)});
    } else {
      r->proc = std::make_unique<ChildProcess>(
          "/usr/bin/node",
          std::vector<std::string>{std::string(QV_SOURCE_DIR) + "/bench/reference/relay.js", "0"});
    }
    // Static, so the pattern is compiled once for all calls. waitFor yields the index of the first
    // stderr line that matches, or nothing if none does.
    static const std::regex re(".*listening on 127\\.0\\.0\\.1:([0-9]+).*");
    auto i = r->proc->err.waitFor([](const std::string& l) { return std::regex_match(l, re); });
    if (!i) {
      std::fprintf(stderr, "%s did not start:\n%s", which.c_str(), r->proc->errText().c_str());
      return nullptr;
    }
    std::smatch m;
    std::string line = r->proc->err.all()[*i];
    std::regex_match(line, m, re);
    r->port = std::stoi(m[1]);
    return r;
  }
};

// The text of a JSON string value after `"key":"`, without unescaping (the generator's
// payloads need none), or empty.
inline std::string_view jsonText(std::string_view frame, std::string_view key) {
  // The value runs up to the next double quote, e.g. {"room":"ab12"} with key room gives ab12; an
  // absent key or unterminated value gives an empty view.
  std::string pat = "\"" + std::string(key) + "\":\"";
  auto at = frame.find(pat);
  if (at == std::string_view::npos) return {};
  at += pat.size();
  auto end = frame.find('"', at);
  return end == std::string_view::npos ? std::string_view{} : frame.substr(at, end - at);
}
inline int64_t jsonInt(std::string_view frame, std::string_view key) {
  // Parses digits right after `"key":`, e.g. {"id":42} gives 42; an absent key or non-numeric
  // value gives 0.
  std::string pat = "\"" + std::string(key) + "\":";
  auto at = frame.find(pat);
  if (at == std::string_view::npos) return 0;
  return std::strtoll(frame.data() + at + pat.size(), nullptr, 10);
}

// One websocket of the generator: asynchronous reads handed to onMessage, and a write
// queue. Set up synchronously first (connect, host or join), then start().
class LoadConn : public std::enable_shared_from_this<LoadConn> {
 public:
  explicit LoadConn(net::io_context& ioc) : ws(ioc) {}

  // Blocking setup: loopback connect, Nagle off so small frames leave at once, incoming messages
  // capped at 1 MiB, outgoing frames unfragmented, then the handshake on /ws. Returns false on a
  // connect or handshake error.
  bool connect(int port) {
    beast::error_code ec;
    beast::get_lowest_layer(ws).connect(
        tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
    if (ec) return false;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
    ws.read_message_max(1 << 20);
    ws.auto_fragment(false);
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    return !ec;
  }
  // Synchronous round trip: writes one text frame and blocks until the next incoming frame, taken
  // as the reply. Meant for use before start(), while no asynchronous read is pending.
  std::optional<Frame> request(const Frame& f) {
    beast::error_code ec;
    ws.text(true);
    ws.write(net::buffer(encodeFrame(f)), ec);
    if (ec) return std::nullopt;
    return readFrame();
  }
  // A fresh buffer per call, so nothing carries over between frames; nothing on a read error.
  std::optional<Frame> readFrame() {
    beast::error_code ec;
    beast::flat_buffer b;
    ws.read(b, ec);
    if (ec) return std::nullopt;
    return decodeFrame(beast::buffers_to_string(b.data()));
  }

  // Switches to asynchronous mode: from here incoming messages go to onMessage, and only while the
  // io_context runs.
  void start() { readNext(); }
  // Takes a shared string so one payload can be queued on many connections; writes run one at a
  // time because the stream allows a single pending async_write.
  void send(std::shared_ptr<const std::string> text) {
    outq.push_back(std::move(text));
    if (!writing) writeNext();
  }
  // Closes the TCP socket without a websocket close handshake; pending async operations then
  // complete with an error and their loops end.
  void close() {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  std::function<void(std::string_view)> onMessage;
  websocket::stream<beast::tcp_stream> ws;

 private:
  void readNext() {
    // The captured shared_ptr keeps the connection alive while a read is pending; on any error no
    // further read is issued.
    ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      auto d = self->buf.cdata();
      if (self->onMessage)
        self->onMessage(std::string_view(static_cast<const char*>(d.data()), d.size()));
      // The buffer is emptied after onMessage returns, so the view passed to it must not be kept.
      self->buf.consume(self->buf.size());
      self->readNext();
    });
  }
  void writeNext() {
    writing = true;
    ws.text(true);
    // Only the front entry is written, and it is popped only after completion, which keeps its
    // string alive for the whole async_write.
    ws.async_write(net::buffer(*outq.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing = false;
      if (ec) return;
      self->outq.pop_front();
      if (!self->outq.empty()) self->writeNext();
    });
  }
  beast::flat_buffer buf;
  std::deque<std::shared_ptr<const std::string>> outq;
  // True while an async_write is in flight; send starts a write only when it is false.
  bool writing = false;
};

// N rooms, each a host and M joined phones (ids in phoneIds[room][i]).
struct Rooms {
  std::vector<std::shared_ptr<LoadConn>> hosts;
  std::vector<std::vector<std::shared_ptr<LoadConn>>> phones;
  std::vector<std::vector<int64_t>> phoneIds;

  // Sequential and blocking: each room's host sends "host" and needs "hosted" with a room id; each
  // phone sends "join" with that id and needs "joined"; then the host must read a "peer" frame
  // carrying the phone's id. Any failure returns false, keeping the connections made so far.
  bool open(net::io_context& ioc, int port, int rooms, int perRoom) {
    for (int r = 0; r < rooms; ++r) {
      auto h = std::make_shared<LoadConn>(ioc);
      if (!h->connect(port)) return false;
      Frame hf;
      hf.t = "host";
      auto hosted = h->request(hf);
      if (!hosted || hosted->t != "hosted") return false;
      hosts.push_back(h);
      phones.emplace_back();
      phoneIds.emplace_back();
      for (int p = 0; p < perRoom; ++p) {
        auto c = std::make_shared<LoadConn>(ioc);
        if (!c->connect(port)) return false;
        Frame jf;
        jf.t = "join";
        jf.room = hosted->room;
        auto joined = c->request(jf);
        if (!joined || joined->t != "joined") return false;
        // Reading the peer notice right after each join keeps notices paired with phones in order.
        auto pj = h->readFrame();
        if (!pj || pj->t != "peer") return false;
        phones.back().push_back(c);
        phoneIds.back().push_back(pj->id);
      }
    }
    return true;
  }
  void close() {
    for (auto& h : hosts) h->close();
    for (auto& v : phones)
      for (auto& p : v) p->close();
  }
};

// p is a fraction: 0.99 over 1000 samples takes index 990 of the sorted order, and the clamp keeps
// p=1 in range. v is partly reordered in place; input is nanoseconds, output microseconds, and no
// samples give 0.
inline double percentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;  // µs
}

}  // namespace qv::bench
