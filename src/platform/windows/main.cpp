/*
 * Builds the Windows parts on main's stack and hands them to the monitor cycle. Each part is
 * declared after those it is built from, so destruction in reverse order never leaves one holding
 * a dead reference. Sound goes through the chooser to waveOut or Beep, and the notice goes to the
 * taskbar on its own worker thread.
 */
#include <array>
#include <memory>

#include "common/device_thread.h"
#include "console/console_window.h"
#include "monitor/monitor_cycle.h"
#include "notice/taskbar.h"
#include "notice/taskbar_notice.h"
#include "power/power_status.h"
#include "sound/kernel_beep.h"
#include "sound/wave_out.h"
#include "sound/wave_out_tone.h"
#include "terminal/console_events.h"
#include "terminal/console_input.h"
#include "terminal/console_output.h"
#include "terminal/console_screen.h"
#include "terminal/sleep_clock.h"
#include "tone/device_runner.h"
#include "tone/tone_chooser.h"

int main() {
  platform::Win32ConsoleInput input(GetStdHandle(STD_INPUT_HANDLE));
  platform::ConsoleEvents events(input, GetStdHandle(STD_ERROR_HANDLE));
  platform::Win32ConsoleOutput output(GetStdHandle(STD_OUTPUT_HANDLE));
  platform::ConsoleScreen screen(output);
  platform::SleepClock clock;
  platform::WinmmWaveOut wave_out;
  // The runner owns the tone, but the tone only refers to wave_out, which must therefore outlive
  // the runner.
  tone::DeviceRunner wave_tone(std::make_unique<platform::WaveOutTone>(wave_out),
                               tone::kDeviceTimes, platform::start_device_thread);
  platform::KernelBeep beeper(clock);
  // The sound in the order it is tried: waveOut, then Beep.
  const std::array<platform::ToneDevice*, 1> devices{&wave_tone};
  tone::ToneChooser speaker(devices, beeper, clock);
  platform::SystemPowerStatus power;
  console::Window window({screen, speaker, clock, events});
  platform::Win32Taskbar taskbar;
  platform::TaskbarNotice notice(taskbar);
  // However the process ends, no tray icon of it is left behind.
  platform::ConsoleEvents::clean_up_first(&notice);
  // By now the notice is registered for clean-up, so an end during the first alarm already finds
  // it.
  monitor::monitor_cycle(window, power, notice);
}
