#include <unistd.h>

#include "alsa_library.h"
#include "alsa_tone.h"
#include "console/console_window.h"
#include "console_events.h"
#include "monitor/monitor_cycle.h"
#include "power_status.h"
#include "speaker_beep.h"
#include "steady_clock.h"
#include "terminal_screen.h"

namespace platform {
// Until the desktop's own notifier is wired in here.
class NoNotice final : public Notifier {
 public:
  void show(std::string_view /*title*/, std::string_view /*body*/, bool /*low*/) override {}
  void withdraw() override {}
};
}  // namespace platform

int main() {
  platform::ConsoleEvents events(STDIN_FILENO);
  platform::TerminalScreen screen(STDOUT_FILENO);
  platform::SteadyClock clock;
  platform::AlsaLibrary alsa;
  platform::AlsaTone tone("default", alsa);
  platform::SpeakerBeep beeper("/dev/input", screen.terminal(), clock);
  platform::SysfsPowerStatus power("/sys/class/power_supply");
  console::Window window({screen, tone, beeper, clock, events});
  platform::NoNotice notice;
  monitor::monitor_cycle(window, power, notice);
}
