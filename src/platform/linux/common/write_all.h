#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

// Writes `size` bytes of `data` to `fd` in one write, made again when a signal cut it
// short; true when all were taken. Async-signal-safe, so the end path may call it.
inline bool write_all(int fd, const void* data, std::size_t size) noexcept {
  ssize_t n = 0;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

}  // namespace platform
