#pragma once

// This process's threads, for tests of devices and notices that run a thread of their
// own while in use.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

#include "eventually.h"

namespace scratch {

inline std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// True once the process has `n` threads: a joined thread can linger in /proc for a
// moment after the join.
inline bool threads_settle_to(std::size_t n) {
  return eventually([n] { return thread_count() == n; });
}

// The threads the process has with no device open. A thread comes and goes first, as
// a sanitizer's runtime may start a helper thread of its own with the first thread
// (ThreadSanitizer does); the fewest seen for a moment after is the count, as the
// joined thread may linger in /proc.
inline std::size_t idle_threads() {
  std::thread([] {}).join();
  std::size_t fewest = thread_count();
  for (int look = 0; look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fewest = std::min(fewest, thread_count());
  }
  return fewest;
}

}  // namespace scratch
