// Rooms: one host and up to maxClients clients each; routes frames between them.
//
// Thread-safe: called from every connection's strand. Lock order is the room map, then
// one room. Peer::send only queues on the peer's strand, so it may be called under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::relay {

class Metrics;

// One websocket connection as the hub sees it. Both calls are thread-safe and return at
// once: they post to the connection's strand.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void send(std::shared_ptr<const std::string> text) = 0;
  // Sends what is queued (text last, when given), then closes the websocket.
  virtual void sendAndClose(std::shared_ptr<const std::string> text) = 0;
  // Drops the connection at once, without a closing handshake.
  virtual void abort() = 0;
};

struct Room {
  std::string name;
  std::mutex mu;
  std::shared_ptr<Peer> host;  // null once the host left
  std::map<int64_t, std::shared_ptr<Peer>> clients;
  int64_t nextId = 1;
};

// What one connection has become on the hub.
struct Membership {
  std::shared_ptr<Room> room;
  int64_t id = 0;  // 0 for the host
  bool isHost() const { return room && id == 0; }
};

class Hub {
 public:
  Hub(int maxClients, Metrics& metrics) : maxClients_(maxClients), metrics_(metrics) {}

  // Handles one text message of a connection; `m` is that connection's membership and is
  // updated by "host" and "join". Messages that are not frames, or not meant for the
  // connection's role, are ignored.
  void onMessage(const std::shared_ptr<Peer>& self, Membership& m, std::string_view text,
                 const std::string& ip);
  // The connection has ended.
  void leave(Membership& m);

  size_t roomCount();

 private:
  void host(const std::shared_ptr<Peer>& self, Membership& m, std::string room);
  void join(const std::shared_ptr<Peer>& self, Membership& m, std::string room,
            const std::string& ip);
  std::string freshRoomLocked();

  const int maxClients_;
  Metrics& metrics_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
};

// 4 to 8 ASCII letters or digits.
bool validRoom(std::string_view room);

}  // namespace qv::relay
