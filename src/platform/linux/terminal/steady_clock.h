#pragma once

#include <cstdint>

#include "seam/services.h"

namespace platform {

// A descriptor a sleep watches besides the terminal, and what it does when it is readable.
class Watched {
 public:
  virtual ~Watched() = default;
  // -1 when there is nothing to watch, for now or from now on.
  [[nodiscard]] virtual int descriptor() const = 0;
  virtual void readable() = 0;
};

// Sleeps on the monotonic clock, so a change of the wall clock does not stretch a wait.
// Given a terminal, it watches it meanwhile for a hang-up: the kernel tells only the
// session's leader, which may keep it to itself (make does, run as a terminal's own
// command), and a program whose idle cycles write nothing would not learn of it from a
// failed write, so it would outlive its closed terminal.
class SteadyClock final : public Clock {
 public:
  SteadyClock() = default;
  // `hung_up` is called once, from within a sleep, when `terminal` hangs up; the sleep
  // then lasts its time without watching.
  SteadyClock(int terminal, void (*hung_up)()) : terminal_(terminal), hung_up_(hung_up) {}

  // Also watched in each sleep, which still lasts its time when it is readable.
  void watch(Watched* watched) { watched_ = watched; }

  void sleep(unsigned ms) override;
  [[nodiscard]] std::uint64_t now_ms() const override;

 private:
  int terminal_ = -1;
  void (*hung_up_)() = nullptr;
  Watched* watched_ = nullptr;
};

}  // namespace platform
