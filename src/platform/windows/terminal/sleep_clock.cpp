/*
 * Sleeps and reads uptime in milliseconds, in 64 bits to avoid a 49.7-day wrap.
 */
#include "terminal/sleep_clock.h"

namespace platform {

void SleepClock::sleep(unsigned ms) { ::Sleep(ms); }

std::uint64_t SleepClock::now_ms() const { return ::GetTickCount64(); }

}  // namespace platform
