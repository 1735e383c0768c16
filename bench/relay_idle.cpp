// Memory of quorvel-relay with many idle clients, beside the node `ws` reference relay in
// the same run: R rooms of 16 joined clients each (10,000 clients by default, plus one
// host per room), all idle; resident memory read from /proc.
//   bench_relay_idle [-clients N]
#include <cstring>

#include "relay_load.h"

using namespace qv::bench;

int main(int argc, char** argv) {
  int clients = 10000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "-clients")) clients = std::atoi(argv[i + 1]);
  raiseFdLimit();  // the relays inherit it
  const int perRoom = 16;
  const int rooms = (clients + perRoom - 1) / perRoom;
  std::printf("idle memory: %d rooms x %d clients (+%d hosts), plain ws, loopback\n", rooms,
              perRoom, rooms);
  long kib[2] = {0, 0};
  const char* names[2] = {"quorvel-relay", "node-ws"};
  for (int k = 0; k < 2; ++k) {
    auto relay = RelayUnderTest::start(names[k], perRoom);
    if (!relay) return 1;
    long before = rssKiB(relay->proc->pid);
    net::io_context ioc(1);
    Rooms rs;
    if (!rs.open(ioc, relay->port, rooms, perRoom)) {
      std::fprintf(stderr, "%s: could not open the connections (fd limit?)\n", names[k]);
      return 1;
    }
    // Let the relay settle, then read its memory.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long after = rssKiB(relay->proc->pid);
    kib[k] = after;
    std::printf("  %-14s RSS %7.1f MB idle, %7.1f MB with %d connections (%.1f KiB each)\n",
                names[k], before / 1024.0, after / 1024.0, rooms * (perRoom + 1),
                static_cast<double>(after - before) / (rooms * (perRoom + 1)));
    rs.close();
  }
  std::printf("  ratio: node ws uses %.2fx the memory of quorvel-relay (goal for quorvel-relay: < 150 MB)\n",
              kib[0] > 0 ? static_cast<double>(kib[1]) / static_cast<double>(kib[0]) : 0);
  return 0;
}
