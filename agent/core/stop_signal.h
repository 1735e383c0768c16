// A stop signal that a task can wait on with a timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qv {

class StopSignal {
 public:
  void fire() {
    {
      std::lock_guard lk(m_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool fired() const {
    std::lock_guard lk(m_);
    return fired_;
  }
  // True when the signal fired before the duration passed.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, d, [this] { return fired_; });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

using StopPtr = std::shared_ptr<StopSignal>;

// Waits until the duration has passed (false) or the signal fires (true).
template <class Rep, class Period>
bool sleepStop(const StopPtr& stop, std::chrono::duration<Rep, Period> d) {
  return stop->waitFor(d);
}

}  // namespace qv
