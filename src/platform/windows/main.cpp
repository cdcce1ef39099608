#include "console/console_window.h"
#include "console_events.h"
#include "console_output.h"
#include "console_screen.h"
#include "kernel_beep.h"
#include "monitor/monitor_cycle.h"
#include "power_status.h"
#include "sleep_clock.h"
#include "wave_out.h"
#include "wave_out_tone.h"

int main() {
  platform::ConsoleEvents events(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  platform::Win32ConsoleOutput output(GetStdHandle(STD_OUTPUT_HANDLE));
  platform::ConsoleScreen screen(output);
  platform::SleepClock clock;
  platform::WinmmWaveOut wave_out;
  platform::WaveOutTone tone(wave_out);
  platform::KernelBeep beeper(clock);
  platform::SystemPowerStatus power;
  console::Window crt({screen, tone, beeper, clock, events});
  monitor::monitor_cycle(crt, power);
}
