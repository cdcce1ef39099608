#pragma once

#include <cstdint>

#include "seam/services.h"

namespace platform {

// Sleeps on the monotonic clock, so a change of the wall clock does not stretch a wait.
class SteadyClock final : public Clock {
 public:
  void sleep(unsigned ms) override;
  [[nodiscard]] std::uint64_t now_ms() const override;
};

}  // namespace platform
