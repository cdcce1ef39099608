#include <chrono>

#include "console/console_window.h"
#include "monitor/command_line.h"
#include "monitor/monitor_cycle.h"
#include "notice/taskbar.h"
#include "notice/taskbar_notice.h"
#include "power/power_status.h"
#include "sound/kernel_beep.h"
#include "sound/tone_devices.h"
#include "terminal/console_input.h"
#include "terminal/console_output.h"
#include "terminal/console_screen.h"
#include "terminal/program_end.h"
#include "terminal/sleep_clock.h"
#include "tone/tone_chooser.h"

namespace {

// The end waits this long at most for the shell to take the icon away: a shell that
// hangs must not keep the process.
constexpr std::chrono::milliseconds kNoticeEndWait{2000};

constexpr monitor::CommandPlatform kCommand{
    BM_VERSION, "To end it, close its console window or press Ctrl+Break in it.",
    "Its manual: README.txt, beside battery-monitor.exe."};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = monitor::answer_command_line(argc, argv, kCommand)) {
    return *status;
  }
  platform::Win32ConsoleInput input(GetStdHandle(STD_INPUT_HANDLE));
  platform::ProgramEnd end(input, GetStdHandle(STD_ERROR_HANDLE));
  platform::Win32ConsoleOutput output(GetStdHandle(STD_OUTPUT_HANDLE));
  platform::ConsoleScreen screen(output);
  platform::SleepClock clock;
  platform::KernelBeep beeper(clock);
  tone::ToneChooser speaker(platform::tone_devices(), beeper, clock);
  platform::SystemPowerStatus power;
  console::Window window({screen, speaker, clock, end});
  platform::Win32Taskbar taskbar;
  platform::TaskbarNotice notice(taskbar, kNoticeEndWait);
  // However the process ends, no tray icon of it is left behind.
  platform::ProgramEnd::clean_up_first(&notice);
  monitor::monitor_cycle(window, power, notice);
}
