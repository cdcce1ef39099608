#include "console/console_window.h"
#include "console_events.h"
#include "console_input.h"
#include "console_output.h"
#include "console_screen.h"
#include "kernel_beep.h"
#include "monitor/monitor_cycle.h"
#include "power_status.h"
#include "sleep_clock.h"
#include "taskbar.h"
#include "taskbar_notice.h"
#include "wave_out.h"
#include "wave_out_tone.h"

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
  platform::Win32Taskbar taskbar;
  platform::TaskbarNotice notice(taskbar);
  // However the process ends, no tray icon of it is left behind.
  platform::ConsoleEvents::clean_up_first(&notice);
  monitor::monitor_cycle(window, power, notice);
}
