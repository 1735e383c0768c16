// Remote mode: the agent hosts a room on the relay and serves its phones through it.
#pragma once

#include <memory>
#include <string>

#include "core/crypto.h"
#include "devices/devices.h"

namespace qv {

// Keeps a relay connection up for the rest of the process; never returns.
[[noreturn]] void runRelay(std::shared_ptr<const Sealer> sealer, const Devices& dev,
                           const Key& key, const std::string& relayHost, bool persistent);

}  // namespace qv
