#include <unistd.h>

#include <array>

#include "alsa_library.h"
#include "alsa_tone.h"
#include "console/console_window.h"
#include "console_events.h"
#include "monitor/monitor_cycle.h"
#include "power_status.h"
#include "pulse_library.h"
#include "pulse_tone.h"
#include "speaker_beep.h"
#include "steady_clock.h"
#include "terminal_screen.h"
#include "tone/tone_chooser.h"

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
  // The sound server first, in its own protocol; ALSA where no server answers.
  platform::PulseLibrary pulse;
  platform::PulseTone server_tone(pulse);
  platform::AlsaLibrary alsa;
  platform::AlsaTone alsa_tone("default", alsa);
  const std::array<platform::ToneDevice*, 2> devices{&server_tone, &alsa_tone};
  tone::ToneChooser tone(devices);
  platform::SpeakerBeep beeper("/dev/input", screen.terminal(), clock);
  platform::SysfsPowerStatus power("/sys/class/power_supply");
  console::Window window({screen, tone, beeper, clock, events});
  platform::NoNotice notice;
  monitor::monitor_cycle(window, power, notice);
}
