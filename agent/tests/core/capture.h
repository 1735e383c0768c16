// Captures console output and sets machine mode for the length of a test.
#pragma once

#include <mutex>
#include <string>

#include "core/console.h"

namespace qv::test {

class ConsoleCapture {
 public:
  // The sinks capture `this`, so the capture must outlive any console write made while it is
  // installed. Machine mode is set before the sinks, so output the sinks receive already follows
  // the requested mode.
  explicit ConsoleCapture(bool machine) {
    setMachineMode(machine);
    setConsoleSinks({[this](std::string_view s) { add(out_, s); },
                     [this](std::string_view s) { add(err_, s); }});
  }
  // The sinks are removed before the members are destroyed, so no later console write can reach a
  // freed buffer. Machine mode is set back to false whatever it was before construction.
  ~ConsoleCapture() {
    setConsoleSinks({});
    setMachineMode(false);
  }
  std::string out() {
    std::lock_guard lk(mu_);
    return out_;
  }
  std::string err() {
    std::lock_guard lk(mu_);
    return err_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    out_.clear();
    err_.clear();
  }

 private:
  void add(std::string& dst, std::string_view s) {
    std::lock_guard lk(mu_);
    dst.append(s);
  }
  // One mutex guards both buffers, so the sink callbacks, out(), err() and clear() never see a
  // half-appended string.
  std::mutex mu_;
  std::string out_, err_;
};

}  // namespace qv::test
