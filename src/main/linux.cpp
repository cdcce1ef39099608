#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "console/console_window.h"
#include "monitor/command_line.h"
#include "monitor/monitor_cycle.h"
#include "notice/dbus_library.h"
#include "notice/desktop_notice.h"
#include "notice/session_bus.h"
#include "power/power_status.h"
#include "sound/speaker_beep.h"
#include "sound/tone_devices.h"
#include "terminal/program_end.h"
#include "terminal/steady_clock.h"
#include "terminal/terminal_screen.h"
#include "tone/tone_chooser.h"

namespace {
// A notification server answers within milliseconds; one that takes longer is taken as
// gone. The end waits for one call and some to spare.
constexpr platform::DesktopNotice::Times kNoticeTimes{std::chrono::milliseconds(500),
                                                      std::chrono::milliseconds(1200)};

constexpr monitor::CommandPlatform kCommand{
    BM_VERSION, "To end it, press Ctrl+\\ in its window, or close the terminal.",
    "Its manual: man battery-monitor"};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = monitor::answer_command_line(argc, argv, kCommand)) {
    return *status;
  }
  // Before the clock, which watches it in every sleep: it outlives the clock.
  platform::SysfsPowerStatus power("/sys/class/power_supply");
  platform::ProgramEnd end(STDIN_FILENO);
  platform::TerminalScreen screen(STDOUT_FILENO);
  // The terminals it was started from: the one it took over, where the hang-up signal
  // would come from, and the one it draws on, which may be its only one (a background
  // job of a script, its input /dev/null). Where the hang-up is ignored, one that
  // only takes the output ends it at the next write that fails, as an output error.
  platform::SteadyClock clock({.input = platform::ProgramEnd::terminal(),
                               .output = screen.terminal(),
                               .hung_up = platform::ProgramEnd::hung_up,
                               .stop_asked = end.stop_asked(),
                               .stop = platform::ProgramEnd::stop});
  platform::SpeakerBeep beeper("/dev/input", screen.terminal(), clock);
  tone::ToneChooser speaker(platform::tone_devices(), beeper, clock);
  clock.watch(&power);
  console::Window window({screen, speaker, clock, end});
  platform::DbusLibrary dbus;
  platform::DesktopNotice notice(
      dbus,
      platform::session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                    std::getenv("XDG_RUNTIME_DIR")),
      kNoticeTimes);
  // However the program ends, its notification goes first; before it stops, its sound.
  platform::ProgramEnd::clean_up_first(&notice);
  platform::ProgramEnd::silence_first(&speaker);
  monitor::monitor_cycle(window, power, notice);
}
