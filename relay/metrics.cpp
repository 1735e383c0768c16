/*
 * Keeps the relay's counters and renders them as Prometheus exposition text. The atomic gauges and
 * counters are bumped by other code without a lock; countStart and render share the mutex guarding
 * the per-triple start table, so render reads a steady table while pings keep arriving.
 */
#include "metrics.h"

namespace qv::relay {

void Metrics::countStart(const std::string& mode, const std::string& version,
                         const std::string& os) {
  std::lock_guard lk(mu_);
  auto key = std::tuple{mode, version, os};
  auto it = starts_.find(key);
  // Once kMaxStartSeries distinct triples exist, a new triple counts in one
  // ("other","other","other") row, created on the first overflow; triples already present keep
  // their own rows.
  if (it == starts_.end() && starts_.size() >= kMaxStartSeries)
    it = starts_.try_emplace({"other", "other", "other"}, 0).first;
  else if (it == starts_.end())
    it = starts_.emplace(key, 0).first;
  ++it->second;
}

std::string Metrics::render(size_t rooms) {
  std::string s;
  // Each scalar becomes three lines, e.g. "# HELP quorvel_relay_rooms Hosted rooms.", "# TYPE
  // quorvel_relay_rooms gauge" and "quorvel_relay_rooms 3".
  auto metric = [&](const char* name, const char* type, const char* help, int64_t v) {
    s += "# HELP ";
    s += name;
    s += ' ';
    s += help;
    s += "\n# TYPE ";
    s += name;
    s += ' ';
    s += type;
    s += '\n';
    s += name;
    s += ' ';
    s += std::to_string(v);
    s += '\n';
  };
  metric("quorvel_relay_connections", "gauge", "Open websocket connections.", connections.load());
  metric("quorvel_relay_rooms", "gauge", "Hosted rooms.", static_cast<int64_t>(rooms));
  metric("quorvel_relay_clients", "gauge", "Clients joined to a room.", clients.load());
  metric("quorvel_relay_forwarded_frames_total", "counter", "Data frames forwarded.",
         forwarded.load());
  metric("quorvel_relay_forwarded_bytes_total", "counter", "Bytes of data frames forwarded.",
         forwardedBytes.load());
  metric("quorvel_relay_oversized_closes_total", "counter",
         "Connections closed for a message over the size limit.", tooBig.load());
  metric("quorvel_relay_slow_consumer_closes_total", "counter",
         "Connections closed because their write queue was full.", slowConsumers.load());
  s += "# HELP quorvel_relay_agent_starts_total Agent starts reported by the usage ping.\n"
       "# TYPE quorvel_relay_agent_starts_total counter\n";
  std::lock_guard lk(mu_);
  for (const auto& [k, n] : starts_) {
    // Label values were checked against a plain character set when counted.
    s += "quorvel_relay_agent_starts_total{mode=\"" + std::get<0>(k) + "\",version=\"" +
         std::get<1>(k) + "\",os=\"" + std::get<2>(k) + "\"} " + std::to_string(n) + "\n";
  }
  return s;
}

}  // namespace qv::relay
