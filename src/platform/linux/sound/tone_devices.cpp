#include "sound/tone_devices.h"

#include <chrono>

#include "common/start_thread.h"
#include "sound/alsa_library.h"
#include "sound/alsa_tone.h"
#include "sound/pulse_library.h"
#include "sound/pulse_tone.h"
#include "tone/tone_thread.h"

namespace platform {

namespace {
// A server that takes longer than this to connect or to answer is taken as gone.
constexpr std::chrono::milliseconds kServerAnswer{1000};
// What the sound server is given of a tone at a time: an alarm's tone.
constexpr std::chrono::milliseconds kToneLease{500};
}  // namespace

std::vector<std::unique_ptr<tone::ToneDevice>> tone_devices() {
  std::vector<std::unique_ptr<tone::ToneDevice>> devices;
  devices.push_back(std::make_unique<tone::ToneThread>(
      pulse_tone(std::make_unique<PulseLibrary>(), kServerAnswer, kToneLease), start_thread));
  devices.push_back(std::make_unique<tone::ToneThread>(
      alsa_tone("default", std::make_unique<AlsaLibrary>()), start_thread));
  return devices;
}

}  // namespace platform
