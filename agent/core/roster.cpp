// The roster of connected phones: status lines and console lines per change, always
// written after the lock is released.
#include "core/roster.h"

#include "core/console.h"

namespace qv {

namespace {

std::string countText(size_t n) {
  if (n == 1) return "1 phone connected";
  return std::to_string(n) + " phones connected";
}

std::string fromText(const std::string& ip) {
  if (ip.empty()) return "";
  return " from \x1b[36m" + ip + "\x1b[0m";
}

}  // namespace

void Roster::Add(int64_t id, const std::string& ip) {
  Snapshot snap;
  {
    std::lock_guard lk(mu);
    peers[id] = ip;
    snap = snapshotLocked();
  }
  emit("peer", "join " + std::to_string(id) + " " + ip);
  emit("clients", std::to_string(snap.count));
  if (machineMode()) return;
  out("\n  \x1b[1;32m●\x1b[0m phone connected" + fromText(ip) + "   ·   " + countText(snap.count) +
      "\n");
  printRoster(snap.list);
}

void Roster::Remove(int64_t id) {
  Snapshot snap;
  std::string ip;
  {
    std::lock_guard lk(mu);
    auto it = peers.find(id);
    if (it == peers.end()) return;
    ip = it->second;
    peers.erase(it);
    snap = snapshotLocked();
  }
  emit("peer", "leave " + std::to_string(id));
  emit("clients", std::to_string(snap.count));
  if (machineMode()) return;
  out("\n  \x1b[1;31m○\x1b[0m phone disconnected" + fromText(ip) + "   ·   " +
      countText(snap.count) + "\n");
  printRoster(snap.list);
}

void Roster::Reset() {
  size_t had = 0;
  {
    std::lock_guard lk(mu);
    had = peers.size();
    peers.clear();
  }
  if (had > 0) emit("clients", "0");
}

Roster::Snapshot Roster::snapshotLocked() const {
  Snapshot s;
  s.count = peers.size();
  // std::map keeps ids in ascending order already.
  for (const auto& [id, ip] : peers) s.list.push_back(ip.empty() ? "unknown" : ip);
  return s;
}

void printRoster(const std::vector<std::string>& list) {
  if (list.empty()) return;
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) joined += ", ";
    joined += list[i];
  }
  out("    connected: " + joined + "\n");
}

}  // namespace qv
