#pragma once

// Waits in real time for what a device's own thread does.

#include <chrono>
#include <functional>
#include <thread>

namespace scratch {

// True once `condition` holds, within a bound far beyond what a loaded machine needs.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace scratch
