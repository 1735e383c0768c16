// The list of connected phones, kept only to report them (status lines and console).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class Roster {
 public:
  void Add(int64_t id, const std::string& ip);
  void Remove(int64_t id);
  void Reset();

  struct Snapshot {
    size_t count = 0;
    std::vector<std::string> list;  // addresses by ascending id, "unknown" for empty
  };

 private:
  Snapshot snapshotLocked() const;
  std::mutex mu;
  std::map<int64_t, std::string> peers;
};

void printRoster(const std::vector<std::string>& list);

}  // namespace qv
