#pragma once

#include <windows.h>

#include <cstdint>

#include "seam/services.h"

namespace platform {

// Sleeps on the system's tick, which a change of the wall clock does not move.
class SleepClock final : public Clock {
 public:
  void sleep(unsigned ms) override { ::Sleep(ms); }
  [[nodiscard]] std::uint64_t now_ms() const override { return ::GetTickCount64(); }
};

}  // namespace platform
