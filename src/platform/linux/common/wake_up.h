#pragma once

namespace platform {

// How a caller, or a signal handler, wakes a worker's thread that sleeps in poll(): an
// eventfd, readable from the first wake until the thread takes it, so a wake given
// between the thread's look at its work and its sleep is not lost.
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;
  WakeUp(WakeUp&&) = delete;
  WakeUp& operator=(WakeUp&&) = delete;

  // False when no eventfd could be made: nothing can wait on it.
  [[nodiscard]] bool made() const { return fd_ >= 0; }
  // What a thread polls, among its own descriptors.
  [[nodiscard]] int fd() const { return fd_; }

  // Async-signal-safe.
  void give() const noexcept;
  // Takes every wake given so far.
  void take() const noexcept;
  // Sleeps until a wake is given (one before the call counts), through signals, and
  // takes it; false on an error.
  [[nodiscard]] bool wait() const noexcept;

 private:
  int fd_;
};

}  // namespace platform
