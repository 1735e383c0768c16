// Forwarding through quorvel-relay beside the node `ws` reference relay, both driven by
// the same load generator in the same run:
//   small: every phone sends small data frames to its host, which answers each one
//          (window of W in flight per phone); every frame counts as one forward;
//   bulk:  every host sends 32 KiB chunks to each of its phones (window W), each phone
//          acknowledges every chunk with a small frame; chunks count.
// Prints messages per second and one-way latency p50/p99 for each relay, and the ratios.
//   bench_relay_forward [-rooms N] [-phones M] [-window W] [-seconds S] [-threads T]
// (-threads: quorvel-relay's I/O threads; default one per core)
#include <cstring>

#include "relay_load.h"

using namespace qv::bench;

namespace {

struct Result {
  double msgsPerSec = 0, mbPerSec = 0, p50 = 0, p99 = 0;
};

struct Config {
  int rooms = 20, phones = 4, window = 8, threads = 0;
  double seconds = 5;
};

std::string pad(size_t n) { return std::string(n, 'x'); }

Result runScenario(const std::string& relayName, const Config& cfg, bool bulk) {
  auto relay = RelayUnderTest::start(relayName, std::max(cfg.phones, 16), cfg.threads);
  if (!relay) std::exit(1);
  net::io_context ioc(1);
  Rooms rooms;
  if (!rooms.open(ioc, relay->port, cfg.rooms, cfg.phones)) {
    std::fprintf(stderr, "%s: could not open the rooms\n", relayName.c_str());
    std::exit(1);
  }

  bool running = true, measuring = false;
  int64_t count = 0, bytes = 0;
  std::vector<int64_t> lat;
  lat.reserve(1 << 22);
  auto record = [&](std::string_view payload, size_t frameBytes) {
    if (!measuring) return;
    int64_t sent = std::strtoll(payload.data() + 1, nullptr, 10);
    lat.push_back(nowNs() - sent);
    ++count;
    bytes += static_cast<int64_t>(frameBytes);
  };
  const std::string smallPad = pad(60);   // about a sealed pointer move
  const std::string bulkPad = pad(32768);

  for (size_t r = 0; r < rooms.hosts.size(); ++r) {
    auto host = rooms.hosts[r];
    auto& phones = rooms.phones[r];
    auto& ids = rooms.phoneIds[r];

    auto chunkTo = [&, host](int64_t id) {
      host->send(std::make_shared<const std::string>(
          "{\"t\":\"data\",\"payload\":\"B" + std::to_string(nowNs()) + ":" + bulkPad +
          "\",\"to\":" + std::to_string(id) + "}"));
    };
    host->onMessage = [&, host, chunkTo](std::string_view m) {
      std::string_view payload = jsonText(m, "payload");
      if (payload.empty()) return;
      int64_t from = jsonInt(m, "from");
      if (!bulk) {
        record(payload, m.size());
        if (!running) return;
        host->send(std::make_shared<const std::string>(
            "{\"t\":\"data\",\"payload\":\"E" + std::to_string(nowNs()) + ":" + smallPad +
            "\",\"to\":" + std::to_string(from) + "}"));
      } else if (running) {
        // Acknowledgements only keep the window going; chunks are what is counted.
        chunkTo(from);
      }
    };
    for (auto& p : phones) {
      auto phone = p;
      phone->onMessage = [&, phone](std::string_view m) {
        std::string_view payload = jsonText(m, "payload");
        if (payload.empty()) return;
        record(payload, m.size());
        if (!running) return;
        if (bulk) {
          static const auto ack = std::make_shared<const std::string>("{\"t\":\"data\",\"payload\":\"A\"}");
          phone->send(ack);
        } else {
          phone->send(std::make_shared<const std::string>(
              "{\"t\":\"data\",\"payload\":\"S" + std::to_string(nowNs()) + ":" + smallPad + "\"}"));
        }
      };
    }
    host->start();
    for (auto& p : phones) p->start();
    for (int w = 0; w < cfg.window; ++w) {
      for (size_t i = 0; i < phones.size(); ++i) {
        if (bulk) chunkTo(ids[i]);
        else
          phones[i]->send(std::make_shared<const std::string>(
              "{\"t\":\"data\",\"payload\":\"S" + std::to_string(nowNs()) + ":" + smallPad + "\"}"));
      }
    }
  }

  ioc.run_for(std::chrono::milliseconds(1000));  // warm-up
  measuring = true;
  auto t0 = std::chrono::steady_clock::now();
  ioc.run_for(std::chrono::milliseconds(static_cast<int64_t>(cfg.seconds * 1000)));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  measuring = false;
  running = false;
  rooms.close();
  ioc.run_for(std::chrono::milliseconds(200));

  Result res;
  res.msgsPerSec = static_cast<double>(count) / secs;
  res.mbPerSec = static_cast<double>(bytes) / secs / 1e6;
  res.p50 = percentile(lat, 0.50);
  res.p99 = percentile(lat, 0.99);
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-rooms")) cfg.rooms = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-phones")) cfg.phones = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-window")) cfg.window = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-seconds")) cfg.seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-threads")) cfg.threads = std::atoi(argv[i + 1]);
  }
  raiseFdLimit();
  std::printf("relay forwarding: %d rooms x %d phones, window %d, %.1f s per run (plain ws, loopback)\n",
              cfg.rooms, cfg.phones, cfg.window, cfg.seconds);
  for (bool bulk : {false, true}) {
    Result q = runScenario("quorvel-relay", cfg, bulk);
    Result n = runScenario("node-ws", cfg, bulk);
    const char* what = bulk ? "32 KiB chunks host->phone" : "small frames phone<->host";
    std::printf("\n%s\n", what);
    std::printf("  %-14s %10.0f msg/s %8.1f MB/s  p50 %8.0f us  p99 %8.0f us\n", "quorvel-relay",
                q.msgsPerSec, q.mbPerSec, q.p50, q.p99);
    std::printf("  %-14s %10.0f msg/s %8.1f MB/s  p50 %8.0f us  p99 %8.0f us\n", "node ws",
                n.msgsPerSec, n.mbPerSec, n.p50, n.p99);
    std::printf("  ratio: throughput %.2fx, p50 %.2fx lower, p99 %.2fx lower\n",
                n.msgsPerSec > 0 ? q.msgsPerSec / n.msgsPerSec : 0, q.p50 > 0 ? n.p50 / q.p50 : 0,
                q.p99 > 0 ? n.p99 / q.p99 : 0);
  }
  return 0;
}
