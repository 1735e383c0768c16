// LAN mode: the agent's own HTTPS and websocket server.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/crypto.h"
#include "devices/devices.h"

namespace qv {

// Serves phones until serving fails; returns that error.
std::expected<void, std::string> runLAN(std::shared_ptr<const Sealer> sealer, const Devices& dev,
                                        const std::string& keyText, int port);

std::string lanIP();

}  // namespace qv
