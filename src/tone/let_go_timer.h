#pragma once

#include <chrono>

namespace tone {

// When a device that has fallen silent is let go. A device held open through a sound
// server keeps a client thread awake; let go after a silence, the program is back to
// its one thread, and the next tone opens the device again.
class LetGoTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LetGoTimer(std::chrono::milliseconds after) : after_(after) {}

  // The silence starts at `now`.
  void silent(Clock::time_point now) { since_ = now; }
  [[nodiscard]] Clock::time_point deadline() const { return since_ + after_; }
  [[nodiscard]] bool due(Clock::time_point now) const { return now >= deadline(); }
  // Whole milliseconds until it is due, rounded up; 0 once it is.
  [[nodiscard]] int ms_left(Clock::time_point now) const {
    if (due(now)) {
      return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline() - now).count());
  }

 private:
  std::chrono::milliseconds after_;
  Clock::time_point since_{};
};

}  // namespace tone
