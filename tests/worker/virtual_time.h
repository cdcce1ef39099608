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

// A bell whose deadlines are on the virtual clock; what it is waited with is seen, and a
// ring or a wait while it is closed is a failure: a real one may have been reused by then.
class FakeBell final : public Bell {
 public:
  explicit FakeBell(std::shared_ptr<VirtualTime> time) : time_(std::move(time)) {}

  bool open() noexcept override {
    const std::lock_guard lock(time_->mutex);
    open_ = opens_;
    return open_;
  }
  void close() noexcept override {
    const std::lock_guard lock(time_->mutex);
    open_ = false;
    rung_ = false;
  }
  void ring() noexcept override {
    const std::lock_guard lock(time_->mutex);
    if (!open_) {
      ADD_FAILURE() << "a closed bell was rung";
      return;
    }
    rung_ = true;
    time_->changed.notify_all();
  }
  Woken wait(Time until) noexcept override {
    std::unique_lock lock(time_->mutex);
    if (!open_) {
      ADD_FAILURE() << "a closed bell was waited on";
      return Woken::broken;
    }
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
  [[nodiscard]] bool is_open() const {
    const std::lock_guard lock(time_->mutex);
    return open_;
  }
  // From now on it cannot be opened, as when the system has no descriptor left.
  void refuse_to_open() {
    const std::lock_guard lock(time_->mutex);
    opens_ = false;
  }

 private:
  std::shared_ptr<VirtualTime> time_;
  bool opens_ = true;
  bool open_ = false;
  bool rung_ = false;
  bool waiting_ = false;
  Time until_{};
};

}  // namespace worker
