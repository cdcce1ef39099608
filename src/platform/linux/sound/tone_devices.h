#pragma once

#include <array>
#include <memory>

#include "common/device_thread.h"
#include "sound/alsa_library.h"
#include "sound/alsa_tone.h"
#include "sound/pulse_library.h"
#include "sound/pulse_tone.h"
#include "tone/device_runner.h"
#include "tone/tone_chooser.h"

namespace platform {

// The program's sound in the order it is tried: the sound server in its own protocol
// first, ALSA's default PCM where no server answers, then the fixed-length beep. One
// place, so the tools that time the devices try them exactly as the program does.
class ToneDevices {
 public:
  // A server that takes longer than this to connect or to answer is taken as gone.
  static constexpr std::chrono::milliseconds kServerAnswer{1000};

  ToneDevices(Beeper& beeper, Clock& clock) : chooser_(devices_, beeper, clock) {}
  // The chooser points at the devices.
  ToneDevices(const ToneDevices&) = delete;
  ToneDevices& operator=(const ToneDevices&) = delete;
  ToneDevices(ToneDevices&&) = delete;
  ToneDevices& operator=(ToneDevices&&) = delete;
  ~ToneDevices() = default;

  tone::ToneChooser& chooser() { return chooser_; }

 private:
  tone::DeviceRunner server_tone_{pulse_backend(std::make_unique<PulseLibrary>(), kServerAnswer),
                                  tone::kDeviceTimes, start_device_thread};
  tone::DeviceRunner alsa_tone_{alsa_backend("default", std::make_unique<AlsaLibrary>()),
                                tone::kDeviceTimes, start_device_thread};
  std::array<ToneDevice*, 2> devices_{&server_tone_, &alsa_tone_};
  tone::ToneChooser chooser_;
};

}  // namespace platform
