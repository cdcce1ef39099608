#include "console/console_window.h"
#include "console_events.h"
#include "console_input.h"
#include "console_output.h"
#include "console_screen.h"
#include "kernel_beep.h"
#include "monitor/monitor_cycle.h"
#include "power_status.h"
#include "sleep_clock.h"
#include "wave_out.h"
#include "wave_out_tone.h"

namespace platform {
// Until the desktop's own notifier is wired in here.
class NoNotice final : public Notifier {
 public:
  void show(std::string_view /*title*/, std::string_view /*body*/, bool /*low*/) override {}
  void withdraw() override {}
};
}  // namespace platform

int main() {
  platform::Win32ConsoleInput input(GetStdHandle(STD_INPUT_HANDLE));
  platform::ConsoleEvents events(input, GetStdHandle(STD_ERROR_HANDLE));
  platform::Win32ConsoleOutput output(GetStdHandle(STD_OUTPUT_HANDLE));
  platform::ConsoleScreen screen(output);
  platform::SleepClock clock;
  platform::WinmmWaveOut wave_out;
  platform::WaveOutTone tone(wave_out);
  platform::KernelBeep beeper(clock);
  platform::SystemPowerStatus power;
  console::Window window({screen, tone, beeper, clock, events});
  platform::NoNotice notice;
  monitor::monitor_cycle(window, power, notice);
}
