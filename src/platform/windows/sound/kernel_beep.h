#pragma once

#include "seam/services.h"

namespace platform {

// The fixed-length beep through Beep() from kernel32. Beep() blocks for the length on
// a machine with a beep device, but returns early elsewhere (Wine rings the terminal
// bell and returns; without a device it fails at once): the clock then waits out the
// rest, so an alarm keeps its rhythm wherever it runs.
class KernelBeep final : public Beeper {
 public:
  using BeepCall = BOOL(WINAPI*)(DWORD hz, DWORD ms);

  explicit KernelBeep(Clock& clock, BeepCall call = ::Beep) : clock_(clock), beep_(call) {}

  void beep(unsigned hz, unsigned ms) override;

 private:
  Clock& clock_;
  BeepCall beep_;
};

}  // namespace platform
