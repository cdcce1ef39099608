#pragma once

#include "worker/library_thread.h"

namespace platform {

// The doorbell of a library's thread: an eventfd, readable from the first ring until a
// wait takes it, so a ring between the thread's look at its work and its sleep is not
// lost. A backend polls its descriptor among its library's own.
class Doorbell final : public worker::Bell {
 public:
  Doorbell() = default;
  ~Doorbell() override { close(); }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  Doorbell(Doorbell&&) = delete;
  Doorbell& operator=(Doorbell&&) = delete;

  [[nodiscard]] int fd() const { return fd_; }

  // Makes the eventfd; false when none could be made.
  bool open() noexcept override;
  void close() noexcept override;
  void ring() noexcept override;
  // Through signals; on the steady clock.
  worker::Woken wait(worker::Time until) noexcept override;
  // Takes every ring so far.
  void take() const noexcept;

 private:
  int fd_ = -1;
};

}  // namespace platform
