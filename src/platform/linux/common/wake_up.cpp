#include "common/wake_up.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

WakeUp::WakeUp() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeUp::~WakeUp() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void WakeUp::give() const noexcept {
  const std::uint64_t one = 1;
  // Fails only when the count is full, and then a wake is pending anyway.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeUp::take() const noexcept {
  std::uint64_t count = 0;
  // Fails only when nothing was given: there is nothing to take.
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

bool WakeUp::wait() const noexcept {
  pollfd woken{fd_, POLLIN, 0};
  while (poll(&woken, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  take();
  return true;
}

}  // namespace platform
