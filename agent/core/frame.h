// The frame record: one JSON websocket message between a client, the relay and the agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct Frame {
  std::string t;
  std::string payload;
  std::string room;
  int64_t id = 0;
  int64_t from = 0;
  int64_t to = 0;
  std::string event;
  std::string ip;
  std::string error;
  std::string reason;
};

// JSON object with keys in the order above; every key but `t` left out when empty or zero.
std::string encodeFrame(const Frame& f);
// nullopt when the text is not a JSON object of that shape (a known key with the wrong
// type); unknown keys are ignored.
std::optional<Frame> decodeFrame(std::string_view text);

}  // namespace qv
