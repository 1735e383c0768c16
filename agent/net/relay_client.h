// Remote mode: the agent hosts a room on the relay and serves its phones through it.
#pragma once

#include <memory>
#include <string>

#include "core/crypto.h"
#include "devices/devices.h"

namespace qv {

// Why a relay connection ended. The relay's refusal of the requested room is told apart
// by its kind, never by its text.
struct RelayError {
  enum class Kind { Other, RoomTaken };
  Kind kind = Kind::Other;
  std::string text;
  bool roomTaken() const { return kind == Kind::RoomTaken; }
};

// Largest message accepted from the relay.
constexpr size_t kRelayReadLimit = 131072;

// Keeps a relay connection up for the rest of the process; never returns.
[[noreturn]] void runRelay(std::shared_ptr<const Sealer> sealer, const Devices& dev,
                           const Key& key, const std::string& relayHost, bool persistent);

// One relay connection from dial to loss; returns what ended it. `room` is the requested
// room, empty for a one-time room.
RelayError relayOnce(std::shared_ptr<const Sealer> sealer, const Devices& dev,
                     const std::string& keyText, const std::string& relayHost,
                     const std::string& room, bool persistent);

}  // namespace qv
