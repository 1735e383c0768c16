// The remembered identity and the room derived from a key.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "core/crypto.h"

namespace qv {

// The agent's configuration folder ("quorvel" inside the user's configuration folder),
// created with its parents, mode 0700.
std::expected<std::string, std::string> configDir();
std::expected<std::string, std::string> identityPath();
std::expected<Key, std::string> loadOrCreateIdentity(bool reset);
std::string deriveRoom(std::span<const unsigned char, 32> key);

}  // namespace qv
