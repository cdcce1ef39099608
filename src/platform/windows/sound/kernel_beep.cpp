#include "sound/kernel_beep.h"

#include <chrono>

#include "seam/beep_range.h"

namespace platform {

KernelBeep::KernelBeep(Clock& clock, BeepCall call, MillisecondsCall now)
    : clock_(clock), beep_(call), now_(now) {}

ULONGLONG KernelBeep::steady_ms() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<ULONGLONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void KernelBeep::beep(unsigned hz, unsigned ms) {
  if (!can_beep(hz)) {
    return;
  }
  const ULONGLONG start = now_();
  beep_(hz, ms);
  const ULONGLONG took = now_() - start;
  if (took < ms) {
    clock_.sleep(ms - static_cast<unsigned>(took));
  }
}

}  // namespace platform
