// The relay's log: one line per event on standard error, UTC time first. Never payloads,
// never keys.
#pragma once

#include <string_view>

namespace qv::relay {
void logLine(std::string_view message);
}
