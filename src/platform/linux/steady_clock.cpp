/*
 * Waits and timestamps both read the monotonic clock; a sleep turns its length into a deadline on
 * that clock and waits for it.
 */
#include "steady_clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

void SteadyClock::sleep(unsigned ms) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  constexpr long kNanosPerSecond = 1'000'000'000;
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
  // Both parts are under a second, so one carry is enough: 700,000,000 ns plus 600 ms becomes
  // 300,000,000 ns and one more second.
  if (until.tv_nsec >= kNanosPerSecond) {
    until.tv_nsec -= kNanosPerSecond;
    ++until.tv_sec;
  }
  // An absolute deadline: a signal that interrupts the wait does not lengthen it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::uint64_t SteadyClock::now_ms() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, so a 32-bit time_t cannot overflow; part milliseconds are dropped.
  return (static_cast<std::uint64_t>(now.tv_sec) * 1000) +
         (static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000);
}

}  // namespace platform
