#include <cstdio>
#include <span>

#include "console/console_window.h"
#include "monitor/command_line.h"
#include "monitor/monitor_cycle.h"
#include "notice/taskbar.h"
#include "notice/taskbar_notice.h"
#include "power/power_status.h"
#include "sound/kernel_beep.h"
#include "sound/tone_devices.h"
#include "terminal/console_events.h"
#include "terminal/console_input.h"
#include "terminal/console_output.h"
#include "terminal/console_screen.h"
#include "terminal/sleep_clock.h"
#include "tone/tone_chooser.h"

namespace {

constexpr monitor::CommandPlatform kCommand{
    BM_VERSION, "To end it, close its console window or press Ctrl+Break in it.",
    "Its manual: README.txt, beside battery-monitor.exe."};

// The answer to a command line that asks for one, in the console it was typed in;
// false when there is none to give.
bool answered(int argc, char** argv, int& status) {
  const monitor::CommandAnswer answer = monitor::answer_command_line(
      std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), kCommand);
  if (answer.run) {
    return false;
  }
  std::FILE* const out = answer.to_error ? stderr : stdout;
  const bool given = std::fputs(answer.text.c_str(), out) >= 0 && std::fflush(out) == 0;
  // An answer that could not be given is a failure, as for any command; the usage
  // status stands.
  status = given || answer.status != 0 ? answer.status : 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = 0; argc > 1 && answered(argc, argv, status)) {
    return status;
  }
  platform::Win32ConsoleInput input(GetStdHandle(STD_INPUT_HANDLE));
  platform::ConsoleEvents events(input, GetStdHandle(STD_ERROR_HANDLE));
  platform::Win32ConsoleOutput output(GetStdHandle(STD_OUTPUT_HANDLE));
  platform::ConsoleScreen screen(output);
  platform::SleepClock clock;
  platform::KernelBeep beeper(clock);
  tone::ToneChooser speaker(platform::tone_devices(), beeper, clock);
  platform::SystemPowerStatus power;
  console::Window window({screen, speaker, clock, events});
  platform::Win32Taskbar taskbar;
  platform::TaskbarNotice notice(taskbar);
  // However the process ends, no tray icon of it is left behind.
  platform::ConsoleEvents::clean_up_first(&notice);
  monitor::monitor_cycle(window, power, notice);
}
