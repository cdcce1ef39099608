#pragma once

#include <windows.h>

#include "worker/library_thread.h"

namespace platform {

// The doorbell of a library's thread: an auto-reset event, set from the first ring
// until a wait takes it, so a ring between the thread's look at its work and its
// sleep is not lost. A backend that must pump its window's messages waits on its
// handle itself.
class Doorbell final : public worker::Bell {
 public:
  Doorbell() = default;
  ~Doorbell() override { close(); }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  Doorbell(Doorbell&&) = delete;
  Doorbell& operator=(Doorbell&&) = delete;

  [[nodiscard]] HANDLE handle() const { return event_; }

  // Makes the event; false when none could be made.
  bool open() noexcept override;
  void close() noexcept override;
  void ring() noexcept override;
  worker::Woken wait(worker::Time until) noexcept override;

 private:
  HANDLE event_ = nullptr;
};

// A wait's deadline as Win32 takes it.
DWORD wait_ms(worker::Time until) noexcept;
// What a Win32 wait answered, for a wait whose first handle is a bell's event.
worker::Woken woken_by(DWORD waited) noexcept;

}  // namespace platform
