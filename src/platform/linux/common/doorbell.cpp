#include "common/doorbell.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

bool Doorbell::open() noexcept {
  if (fd_ < 0) {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  return fd_ >= 0;
}

void Doorbell::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void Doorbell::ring() noexcept {
  const std::uint64_t one = 1;
  // Fails only when the count is full, and then a ring is pending anyway.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Doorbell::take() const noexcept {
  std::uint64_t count = 0;
  // Fails only when nothing was rung: there is nothing to take.
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

worker::Woken Doorbell::wait(worker::Time until) noexcept {
  if (fd_ < 0) {
    return worker::Woken::broken;
  }
  pollfd rung{fd_, POLLIN, 0};
  int ready = 0;
  // Interrupted, it waits again for what is left.
  while ((ready = poll(&rung, 1, worker::ms_until(until))) < 0) {
    if (errno != EINTR) {
      return worker::Woken::broken;
    }
  }
  if (ready == 0) {
    return worker::Woken::late;
  }
  take();
  return worker::Woken::rung;
}

}  // namespace platform
