#pragma once

// A virtual clock for the library thread, and bells whose deadlines are on it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "worker/library_thread.h"

namespace worker {

// A bound on every real wait in these tests: a case that breaks fails instead of hanging.
inline constexpr auto kRealBound = std::chrono::seconds(10);

// The virtual time, and everything that waits on it: the clock and the bells share it.
struct VirtualTime {
  std::mutex mutex;
  std::condition_variable changed;
  Time now{};
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::shared_ptr<VirtualTime> time) : time_(std::move(time)) {}
  [[nodiscard]] Time now() const noexcept override {
    const std::lock_guard lock(time_->mutex);
    return time_->now;
  }

 private:
  std::shared_ptr<VirtualTime> time_;
};

// A bell whose deadlines are on the virtual clock; what it is waited with is seen.
class FakeBell final : public Bell {
 public:
  explicit FakeBell(std::shared_ptr<VirtualTime> time) : time_(std::move(time)) {}

  void ring() noexcept override {
    const std::lock_guard lock(time_->mutex);
    rung_ = true;
    time_->changed.notify_all();
  }
  Woken wait(Time until) noexcept override {
    std::unique_lock lock(time_->mutex);
    waiting_ = true;
    until_ = until;
    time_->changed.notify_all();
    const bool woken = time_->changed.wait_for(
        lock, kRealBound, [this, until] { return rung_ || time_->now >= until; });
    waiting_ = false;
    if (!woken) {
      ADD_FAILURE() << "a wait on the virtual clock never ended";
      return Woken::broken;
    }
    if (rung_) {
      rung_ = false;
      return Woken::rung;
    }
    return Woken::late;
  }
  // The deadline a thread waits for now on this bell, if one waits; under the mutex.
  [[nodiscard]] bool waited(Time& until) const {
    until = until_;
    return waiting_;
  }

 private:
  std::shared_ptr<VirtualTime> time_;
  bool rung_ = false;
  bool waiting_ = false;
  Time until_{};
};

}  // namespace worker
