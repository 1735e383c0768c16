// Counters and gauges of the relay, shown at /metrics in the Prometheus text format.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace qv::relay {

class Metrics {
 public:
  std::atomic<int64_t> connections{0};     // open websockets
  std::atomic<int64_t> clients{0};         // joined clients
  std::atomic<int64_t> forwarded{0};       // data frames delivered to a queue
  std::atomic<int64_t> forwardedBytes{0};
  std::atomic<int64_t> tooBig{0};          // senders closed for an oversized message
  std::atomic<int64_t> slowConsumers{0};   // connections closed for a full write queue

  // One agent start from the usage ping. Distinct (mode, version, os) triples are capped
  // so that made-up pings cannot grow the table without bound; the rest count as "other".
  void countStart(const std::string& mode, const std::string& version, const std::string& os);

  // The exposition text; `rooms` comes from the hub.
  std::string render(size_t rooms);

  static constexpr size_t kMaxStartSeries = 500;

 private:
  std::mutex mu_;
  std::map<std::tuple<std::string, std::string, std::string>, int64_t> starts_;
};

}  // namespace qv::relay
