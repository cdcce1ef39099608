#pragma once

#include <cstdint>

#include "seam/services.h"

namespace platform {

// A descriptor a sleep watches besides the terminals, and what it does when it is readable.
class Watched {
 public:
  virtual ~Watched() = default;
  // -1 when there is nothing to watch, for now or from now on.
  [[nodiscard]] virtual int descriptor() const = 0;
  virtual void readable() = 0;
};

// Sleeps on the monotonic clock, so a change of the wall clock does not stretch a wait.
// Given terminals, it watches them meanwhile for a hang-up: the kernel tells only the
// session's leader, which may keep it to itself (make does, run as a terminal's own
// command) or be gone (a background job of a script that has ended), and a program
// whose idle cycles write nothing would not learn of it from a failed write, so it
// would outlive its closed terminal. Given a descriptor that a stop request makes
// readable, it carries out the stop from within the wait, where the program is
// between two steps of its cycle.
class SteadyClock final : public Clock {
 public:
  struct Terminals {
    int input = -1;   // the terminal the program took over, or -1
    int output = -1;  // the terminal it draws on, or -1
    // Called once, from within a sleep, when either terminal hangs up; the sleeps then
    // last their time without watching the terminals.
    void (*hung_up)() = nullptr;
    int stop_asked = -1;  // readable while a stop is asked for, or -1
    // Called from within a sleep while `stop_asked` is readable; returns once the
    // program runs again, having taken the request.
    void (*stop)() = nullptr;
  };

  SteadyClock() = default;
  explicit SteadyClock(const Terminals& terminals) : terminals_(terminals) {}

  // Also watched in each sleep, which still lasts its time when it is readable.
  void watch(Watched* watched) { watched_ = watched; }

  void sleep(unsigned ms) override;
  [[nodiscard]] std::uint64_t now_ms() const override;

 private:
  Terminals terminals_;
  Watched* watched_ = nullptr;
};

}  // namespace platform
