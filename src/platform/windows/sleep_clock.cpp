/*
 * Blocks the calling thread in the system's Sleep for at least roughly ms milliseconds.
 */
#include "sleep_clock.h"

namespace platform {

void SleepClock::sleep(unsigned ms) { ::Sleep(ms); }

}  // namespace platform
