/*
 * Routes relay traffic between each room's host connection and its clients. onMessage decodes a
 * frame and dispatches data, ping, host and join; host and join fill in the connection's
 * Membership, and leave undoes it when the connection ends. Room lookups take the hub mutex and
 * then the room's own mutex. Outgoing frames are encoded once into shared strings, so one copy can
 * go to many peers.
 */
#include "hub.h"

#include <openssl/rand.h>

#include <cctype>
#include <random>
#include <vector>

#include "core/frame.h"
#include "log.h"
#include "metrics.h"

namespace qv::relay {

namespace {

// Largest message the agent accepts; the stamp on a client's data must not push a frame
// past it.
constexpr size_t kMaxToHost = 131072;

std::shared_ptr<const std::string> frameText(const Frame& f) {
  return std::make_shared<const std::string>(encodeFrame(f));
}

std::shared_ptr<const std::string> errorFrame(const char* e) {
  Frame f;
  f.t = "error";
  f.error = e;
  return frameText(f);
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool validRoom(std::string_view room) {
  if (room.size() < 4 || room.size() > 8) return false;
  for (unsigned char c : room)
    if (!std::isalnum(c)) return false;
  return true;
}

size_t Hub::roomCount() {
  std::lock_guard lk(mu_);
  return rooms_.size();
}

std::string Hub::freshRoomLocked() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  for (;;) {
    unsigned char b[6];
    if (RAND_bytes(b, sizeof b) != 1) {
      thread_local std::mt19937_64 rng{std::random_device{}()};
      for (auto& x : b) x = static_cast<unsigned char>(rng());
    }
    std::string room;
    // The low five bits index the 32-letter alphabet, e.g. byte 0x25 gives 37 & 31 = 5, which is
    // 'F'; six such letters always pass validRoom and are already upper case.
    for (unsigned char x : b) room += kAlphabet[x & 31];
    // Retries until the name is unused; the caller must hold mu_.
    if (!rooms_.contains(room)) return room;
  }
}

void Hub::host(const std::shared_ptr<Peer>& self, Membership& m, std::string room) {
  auto r = std::make_shared<Room>();
  {
    std::lock_guard lk(mu_);
    if (room.empty()) {
      room = freshRoomLocked();
    } else if (!validRoom(room)) {
      self->send(errorFrame("bad_room"));
      return;
    } else {
      // The name is checked before upper-casing and stored upper-cased, so "abcd" and "ABCD" name
      // the same room.
      room = upper(std::move(room));
      if (rooms_.contains(room)) {
        self->send(errorFrame("room_taken"));
        return;
      }
    }
    r->name = room;
    r->host = self;
    rooms_.emplace(room, r);
    // Queued before the room can be joined, so that "hosted" comes before any join.
    Frame f;
    f.t = "hosted";
    f.room = room;
    self->send(frameText(f));
  }
  m.room = r;
  m.id = 0;
  logLine("host room=" + room);
}

void Hub::join(const std::shared_ptr<Peer>& self, Membership& m, std::string room,
               const std::string& ip) {
  room = upper(std::move(room));
  std::shared_ptr<Room> r;
  std::shared_ptr<Peer> host;
  int64_t id = 0;
  const char* refusal = nullptr;
  {
    std::lock_guard lk(mu_);
    auto it = validRoom(room) ? rooms_.find(room) : rooms_.end();
    if (it == rooms_.end()) {
      refusal = "no_such_room";
    } else {
      r = it->second;
      std::lock_guard rl(r->mu);
      if (!r->host) {
        refusal = "no_such_room";
      } else if (static_cast<int>(r->clients.size()) >= maxClients_) {
        refusal = "room_full";
      } else {
        // Ids start at 1 and are never reused within a room, which keeps 0 free for the host.
        id = r->nextId++;
        r->clients.emplace(id, self);
        host = r->host;
      }
    }
  }
  if (refusal) {
    self->send(errorFrame(refusal));
    return;
  }
  m.room = r;
  m.id = id;
  metrics_.clients++;
  // The host hears of the join before anything the client sends: both are queued from
  // this connection's strand, in order.
  Frame pj;
  pj.t = "peer";
  pj.event = "join";
  pj.id = id;
  pj.ip = ip;
  host->send(frameText(pj));
  Frame j;
  j.t = "joined";
  self->send(frameText(j));
  logLine("join room=" + r->name + " id=" + std::to_string(id));
}

void Hub::onMessage(const std::shared_ptr<Peer>& self, Membership& m, std::string_view text,
                    const std::string& ip) {
  auto f = decodeFrame(text);
  if (!f) return;
  if (f->t == "data") {
    // Dropped when the connection is in no room or the payload is empty.
    if (!m.room || f->payload.empty()) return;
    std::shared_ptr<Peer> to;
    Frame out;
    out.t = "data";
    out.payload = std::move(f->payload);
    {
      std::lock_guard lk(m.room->mu);
      if (m.isHost()) {
        auto it = m.room->clients.find(f->to);
        if (it != m.room->clients.end()) to = it->second;
      } else if (m.room->clients.contains(m.id)) {
        to = m.room->host;
        out.from = m.id;
      }
    }
    if (!to) return;
    auto text = frameText(out);
    // Only client-to-host frames carry from, so only they are checked against the limit.
    if (!m.isHost() && text->size() > kMaxToHost) {
      // Too big for the host once stamped: treat it like any oversized message.
      metrics_.tooBig++;
      self->abort();
      return;
    }
    metrics_.forwarded++;
    metrics_.forwardedBytes += static_cast<int64_t>(text->size());
    to->send(std::move(text));
  } else if (f->t == "ping") {
    // Pong is encoded once, and the same string is reused for every ping.
    static const auto pong = [] {
      Frame p;
      p.t = "pong";
      return frameText(p);
    }();
    self->send(pong);
  } else if (f->t == "host") {
    // A connection already in a room can neither host nor join again.
    if (!m.room) host(self, m, std::move(f->room));
  } else if (f->t == "join") {
    if (!m.room) join(self, m, std::move(f->room), ip);
  }
}

void Hub::leave(Membership& m) {
  if (!m.room) return;
  // Moving the room out empties the membership, so a second leave does nothing.
  auto r = std::move(m.room);
  if (m.id == 0) {
    std::map<int64_t, std::shared_ptr<Peer>> clients;
    {
      std::lock_guard lk(mu_);
      auto it = rooms_.find(r->name);
      // Erased only if the map still holds this same Room object.
      if (it != rooms_.end() && it->second == r) rooms_.erase(it);
      std::lock_guard rl(r->mu);
      r->host.reset();
      // Clients are swapped out under the lock, so each client's later leave finds nothing to
      // erase and returns.
      clients.swap(r->clients);
    }
    metrics_.clients -= static_cast<int64_t>(clients.size());
    logLine("leave room=" + r->name + " host clients=" + std::to_string(clients.size()));
    if (!clients.empty()) {
      Frame c;
      c.t = "closed";
      c.reason = "host_left";
      auto text = frameText(c);
      // Each client gets the same shared "closed" frame, and then its connection closes.
      for (auto& [id, p] : clients) p->sendAndClose(text);
    }
    return;
  }
  std::shared_ptr<Peer> host;
  {
    std::lock_guard rl(r->mu);
    if (r->clients.erase(m.id) == 0) return;  // the room closed first
    host = r->host;
  }
  metrics_.clients--;
  logLine("leave room=" + r->name + " id=" + std::to_string(m.id));
  if (host) {
    Frame pl;
    pl.t = "peer";
    pl.event = "leave";
    pl.id = m.id;
    host->send(frameText(pl));
  }
}

}  // namespace qv::relay
