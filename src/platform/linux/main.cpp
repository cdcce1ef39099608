#include <unistd.h>

#include <cstdlib>

#include "console/console_window.h"
#include "monitor/monitor_cycle.h"
#include "notice/dbus_library.h"
#include "notice/desktop_notice.h"
#include "notice/session_bus.h"
#include "power/power_status.h"
#include "sound/speaker_beep.h"
#include "sound/tone_devices.h"
#include "terminal/console_events.h"
#include "terminal/steady_clock.h"
#include "terminal/terminal_screen.h"

namespace {
// A notification server answers within milliseconds; one that takes longer is taken as
// gone. The end waits for one call and some to spare.
constexpr platform::DesktopNotice::Times kNoticeTimes{500, 1200};
}  // namespace

int main() {
  // Before the clock, which watches it in every sleep: it outlives the clock.
  platform::SysfsPowerStatus power("/sys/class/power_supply");
  platform::ConsoleEvents events(STDIN_FILENO);
  platform::TerminalScreen screen(STDOUT_FILENO);
  // The terminal it was started from: where the hang-up signal would come from. One that
  // only takes the output ends it at the next write that fails, as an output error.
  platform::SteadyClock clock(platform::ConsoleEvents::terminal(),
                              platform::ConsoleEvents::hung_up);
  platform::SpeakerBeep beeper("/dev/input", screen.terminal(), clock);
  platform::ToneDevices tones(beeper, clock);
  clock.watch(&power);
  console::Window window({screen, tones.chooser(), clock, events});
  platform::DbusLibrary dbus;
  platform::DesktopNotice notice(
      dbus,
      platform::session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                    std::getenv("XDG_RUNTIME_DIR")),
      kNoticeTimes);
  // However the program ends, its notification goes first.
  platform::ConsoleEvents::clean_up_first(&notice);
  monitor::monitor_cycle(window, power, notice);
}
