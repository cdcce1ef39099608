/*
 * Wraps a Win32 event whose waits go through wait_ms and woken_by, the same two conversions a wait
 * on the bare handle uses.
 */
#include "common/doorbell.h"

namespace platform {

bool Doorbell::open() noexcept {
  if (event_ == nullptr) {
    // Auto-reset and initially unset: several rings before a wait wake it only once.
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  return event_ != nullptr;
}

void Doorbell::close() noexcept {
  if (event_ != nullptr) {
    CloseHandle(event_);
    event_ = nullptr;
  }
}

void Doorbell::ring() noexcept {
  if (event_ != nullptr) {
    SetEvent(event_);
  }
}

worker::Woken Doorbell::wait(worker::Time until) noexcept {
  if (event_ == nullptr) {
    return worker::Woken::broken;
  }
  return woken_by(WaitForSingleObject(event_, wait_ms(until)));
}

worker::Woken woken_by(DWORD waited) noexcept {
  switch (waited) {
    case WAIT_OBJECT_0:
      return worker::Woken::rung;
    case WAIT_TIMEOUT:
      return worker::Woken::late;
    default:
      return worker::Woken::broken;
  }
}

DWORD wait_ms(worker::Time until) noexcept {
  const int ms = worker::ms_until(until);
  // A negative count means no deadline; 0 only checks the event and returns at once.
  return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

}  // namespace platform
