/*
 * Writes one line per call to standard error: the UTC time in ISO 8601 form with milliseconds, a
 * space, the message and a newline.
 */
#include "log.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

namespace qv::relay {

void logLine(std::string_view message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // Milliseconds past the whole second: an epoch time ending in 1234567 ms gives 567, printed
  // after the seconds as ".567Z ".
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[40];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ ", ms);
  std::string line = stamp;
  line += message;
  line += '\n';
  // One write per line keeps lines from different threads whole.
  for (size_t done = 0; done < line.size();) {
    ssize_t w = ::write(2, line.data() + done, line.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

}  // namespace qv::relay
