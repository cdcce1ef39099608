#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

// Writes `size` bytes of `data` to `fd`, the rest again when a signal cut a write short
// or it took only part; true when all were taken, false when a write failed, errno then
// telling why. Async-signal-safe, so the end path may call it.
inline bool write_all(int fd, const void* data, std::size_t size) noexcept {
  const char* at = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `text` to `fd` as best it can, for the end path: at the end there is nobody
// left to tell that a write failed.
inline void say(int fd, const char* text) noexcept {
  static_cast<void>(write_all(fd, text, std::strlen(text)));
}

}  // namespace platform
