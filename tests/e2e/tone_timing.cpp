// Plays a script of tones through the program's own tone devices, chosen as the
// program chooses them (the sound server, then ALSA's default PCM), and prints when
// each play() was called and when it returned, on CLOCK_MONOTONIC, so that a
// recording of the sound server can be lined up with the calls.
//
// Usage: tone_timing HZ:MS [HZ:MS ...]   (each step plays HZ, 0 for silence, then waits MS)
// Output: one line per step, "HZ CALLED_NS RETURNED_NS OK". Exit 2 when the device
// does not open, 1 on a bad argument.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sound/tone_devices.h"
#include "terminal/steady_clock.h"
#include "tone/tone_chooser.h"

namespace {

// No beep here: a tone that no device plays is reported instead.
class NoBeep final : public platform::Beeper {
 public:
  void beep(unsigned /*hz*/, unsigned /*ms*/) override {}
};

struct Step {
  unsigned hz;
  unsigned ms;
};

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  constexpr long long kNanosPerSecond = 1'000'000'000;
  return (static_cast<long long>(t.tv_sec) * kNanosPerSecond) + t.tv_nsec;
}

// An absolute deadline: the time play() took does not lengthen the step.
void sleep_until(long long deadline_ns) {
  constexpr long long kNanosPerSecond = 1'000'000'000;
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline_ns / kNanosPerSecond);
  until.tv_nsec = static_cast<long>(deadline_ns % kNanosPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

bool parse(const std::string& text, Step& step) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  char* end = nullptr;
  const unsigned long hz = std::strtoul(text.c_str(), &end, 10);
  if (end != text.c_str() + colon) {
    return false;
  }
  const unsigned long ms = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || hz > 32767 || ms > 60000) {
    return false;
  }
  step = {static_cast<unsigned>(hz), static_cast<unsigned>(ms)};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  NoBeep no_beep;
  platform::SteadyClock clock;
  tone::ToneChooser tone(platform::tone_devices(), no_beep, clock);
  std::vector<Step> steps;
  for (int i = 1; i < argc; ++i) {
    Step step{};
    if (!parse(argv[i], step)) {
      std::fprintf(stderr, "tone_timing: bad step '%s', want HZ:MS\n", argv[i]);
      return 1;
    }
    steps.push_back(step);
  }
  if (!tone.open()) {
    std::fprintf(stderr, "tone_timing: neither the sound server nor the default PCM opens\n");
    return 2;
  }
  for (const Step& step : steps) {
    const long long called = now_ns();
    const bool ok = tone.play(step.hz);
    const long long returned = now_ns();
    std::printf("%u %lld %lld %d\n", step.hz, called, returned, ok ? 1 : 0);
    std::fflush(stdout);
    sleep_until(called + (static_cast<long long>(step.ms) * 1'000'000));
  }
  tone.close();
  return 0;
}
