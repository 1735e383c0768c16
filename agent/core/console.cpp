// Console conventions: machine mode, status lines, text for a person, diagnostic log.
#include "core/console.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "devices/devices.h"
#include "platform/platform.h"

namespace qv {

namespace {

// Written by setMachineMode and read with relaxed loads; it is expected to be set once before any
// output.
std::atomic<bool> gMachine{false};
std::atomic<bool> gTimeOnly{false};

// Test sinks; the real streams when empty. The pointer is swapped whole so that a writer
// on another thread always sees one consistent pair.
std::mutex gSinksMu;
// Null means the real streams. sinks() returns a copy of the pointer taken under the lock, so a
// writer keeps its functions alive even if setConsoleSinks replaces them during the call.
std::shared_ptr<const ConsoleSinks> gSinks;

std::shared_ptr<const ConsoleSinks> sinks() {
  std::lock_guard lk(gSinksMu);
  return gSinks;
}

void toOut(std::string_view text, bool sync) {
  // A present sink takes the text instead of the stream, and sync applies only to real standard
  // output.
  if (auto s = sinks(); s && s->out) {
    s->out(text);
    return;
  }
  platform::writeStdout(text);
  if (sync) platform::syncStdout();
}

void toErr(std::string_view text) {
  if (auto s = sinks(); s && s->err) {
    s->err(text);
    return;
  }
  platform::writeStderr(text);
}

}  // namespace

void setMachineMode(bool on) { gMachine.store(on); }
bool machineMode() { return gMachine.load(std::memory_order_relaxed); }

void emit(std::string_view key, std::string_view value) {
  if (!machineMode()) return;
  std::string line;
  // The 6 covers "@qv ", "=" and the newline.
  line.reserve(6 + key.size() + value.size());
  line.append("@qv ").append(key).append("=").append(value).append("\n");
  toOut(line, true);
}

void emitBrightness(Brightener& br) {
  BackendChooser* ch = br.chooser();
  if (!ch) return;
  // The active backend is reported even when it is the only one. The comma-joined list of ids
  // follows only when there are two or more.
  emit("brightness", ch->Active());
  auto list = ch->Backends();
  if (list.size() < 2) return;
  std::string ids;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) ids += ",";
    ids += list[i].ID;
  }
  emit("brightends", ids);
}

void out(std::string_view text) { toOut(text, false); }

void err(std::string_view line) {
  std::string s(line);
  // An empty line becomes a lone newline.
  if (s.empty() || s.back() != '\n') s += '\n';
  toErr(s);
}

void logLine(std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::tm tm = platform::localTime(std::chrono::system_clock::to_time_t(now));
  char stamp[64];
  if (gTimeOnly.load(std::memory_order_relaxed))
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  else
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line.append(message);
  // The stamp is never empty, so back() always has a character to read.
  if (line.back() != '\n') line += '\n';
  toErr(line);
}

void logTimeOnly(bool on) { gTimeOnly.store(on); }

void setConsoleSinks(ConsoleSinks s) {
  std::shared_ptr<const ConsoleSinks> next;
  // With both functions empty, next stays null and the real streams return. With only one set, the
  // other stream falls back to its real writer in toOut or toErr.
  if (s.out || s.err) next = std::make_shared<const ConsoleSinks>(std::move(s));
  std::lock_guard lk(gSinksMu);
  gSinks = std::move(next);
}

}  // namespace qv
