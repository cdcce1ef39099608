/*
 * Times one beep call and sleeps out any shortfall.
 */
#include "sound/kernel_beep.h"

#include <cstdint>

#include "seam/beep_range.h"

namespace platform {

void KernelBeep::beep(unsigned hz, unsigned ms) {
  if (!can_beep(hz)) {
    return;
  }
  const std::uint64_t start = clock_.now_ms();
  beep_(hz, ms);
  const std::uint64_t took = clock_.now_ms() - start;
  // Without this test, a call that overran would wrap the unsigned subtraction into a huge sleep.
  if (took < ms) {
    clock_.sleep(ms - static_cast<unsigned>(took));
  }
}

}  // namespace platform
