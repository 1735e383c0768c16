#include "net/relay_client.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "core/console.h"
#include "core/frame.h"
#include "core/identity.h"
#include "core/qr.h"
#include "core/roster.h"
#include "core/session.h"
#include "net/relay_client_conn.h"

namespace qv {

namespace {

std::string printf1(const char* fmt, const std::string& a) {
  int n = std::snprintf(nullptr, 0, fmt, a.c_str());
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, a.c_str());
  return s;
}

std::string remoteLink(const std::string& host, const std::string& hosted,
                       const std::string& keyText, const std::string& requested, bool persistent) {
  std::string fragment = "#k=" + keyText;
  if (persistent && hosted == requested) fragment += "&p=1";
  return "https://" + host + "/r/" + hosted + fragment;
}

void onHosted(const std::string& link, const std::string& room) {
  emit("mode", "remote");
  emit("room", room);
  if (!machineMode()) {
    out("\n  \x1b[1mRemote mode\x1b[0m — works from anywhere, end-to-end encrypted.\n");
    out(printf1("  Room code: \x1b[1;32m%s\x1b[0m\n\n", room));
  }
  std::string qr = printQR(link);
  emit("url", link);
  if (!qr.empty()) emit("qr", qr);
  emit("status", "waiting");
  if (!machineMode()) {
    out(printf1("\n  Or open this on your phone:\n  \x1b[36m%s\x1b[0m\n\n", link));
    out("  Waiting for your phone…  ·  press Ctrl-C to stop\n\n");
  }
}

}  // namespace

RelayError relayOnce(std::shared_ptr<const Sealer> sealer, const Devices& dev,
                     const std::string& keyText, const std::string& relayHost,
                     const std::string& room, bool persistent) {
  auto dialled = RelayConn::dial(relayHost, kRelayReadLimit);
  if (!dialled) return {RelayError::Kind::Other, dialled.error()};
  std::shared_ptr<RelayConn> conn = std::move(*dialled);

  // Every session of this connection writes through this one function; a write error is
  // the reader's to notice.
  auto sendTo = [conn](int64_t peer, const std::string& payload) {
    Frame f;
    f.t = "data";
    f.payload = payload;
    f.to = peer;
    (void)conn->write(encodeFrame(f));
  };

  Frame host;
  host.t = "host";
  host.room = room;
  if (auto w = conn->write(encodeFrame(host)); !w) {
    conn->close();
    return {RelayError::Kind::Other, w.error()};
  }

  std::map<int64_t, std::shared_ptr<Session>> sessions;
  Roster roster;
  auto clip = dev.clip ? dev.clip : noClipper();

  RelayError result;
  for (;;) {
    auto msg = conn->read();
    if (!msg) {
      result = {RelayError::Kind::Other, msg.error()};
      break;
    }
    auto f = decodeFrame(*msg);
    if (!f) continue;
    if (f->t == "data") {
      auto& s = sessions[f->from];
      if (!s) {
        int64_t peer = f->from;
        s = std::make_shared<Session>(sealer, dev.inj, dev.scr, dev.br, clip,
                                      [sendTo, peer](const std::string& p) { sendTo(peer, p); });
      }
      s->Handle(f->payload);
    } else if (f->t == "peer" && f->event == "join") {
      roster.Add(f->id, f->ip);
    } else if (f->t == "peer" && f->event == "leave") {
      if (auto it = sessions.find(f->id); it != sessions.end()) {
        it->second->Close();
        sessions.erase(it);
      }
      roster.Remove(f->id);
    } else if (f->t == "hosted") {
      onHosted(remoteLink(relayHost, f->room, keyText, room, persistent), f->room);
    } else if (f->t == "error") {
      if (f->error == "room_taken") result = {RelayError::Kind::RoomTaken, "room_taken"};
      else result = {RelayError::Kind::Other, "relay error: " + f->error};
      break;
    } else if (f->t == "closed") {
      result = {RelayError::Kind::Other, "relay closed: " + f->error};
      break;
    }
  }

  for (auto& [id, s] : sessions) s->Close();
  sessions.clear();
  roster.Reset();
  conn->close();
  return result;
}

void runRelay(std::shared_ptr<const Sealer> sealer, const Devices& dev, const Key& key,
              const std::string& relayHost, bool persistent) {
  std::string room = persistent ? deriveRoom(key.bytes) : std::string();
  for (;;) {
    RelayError e = relayOnce(sealer, dev, key.text, relayHost, room, persistent);
    if (e.roomTaken()) {
      if (!machineMode())
        out("\n  saved-device address was busy — using a one-time room this session.\n");
      room.clear();
      persistent = false;
      continue;
    }
    emit("event", "disconnect");
    if (!machineMode())
      out(printf1("\n  relay disconnected (%s) — reconnecting in 3s…\n", e.text));
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
}

}  // namespace qv
