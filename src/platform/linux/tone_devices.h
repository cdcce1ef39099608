#pragma once

#include <array>

#include "alsa_library.h"
#include "alsa_tone.h"
#include "pulse_library.h"
#include "pulse_tone.h"
#include "tone/tone_chooser.h"

namespace platform {

// The program's tone devices in the order it tries them: the sound server in its own
// protocol first, ALSA's default PCM where no server answers. One place, so the tools
// that time the devices try them exactly as the program does.
class ToneDevices {
 public:
  ToneDevices() = default;
  // The devices point at their libraries and the chooser at the devices.
  ToneDevices(const ToneDevices&) = delete;
  ToneDevices& operator=(const ToneDevices&) = delete;
  ToneDevices(ToneDevices&&) = delete;
  ToneDevices& operator=(ToneDevices&&) = delete;
  ~ToneDevices() = default;

  tone::ToneChooser& chooser() { return chooser_; }

 private:
  PulseLibrary pulse_;
  PulseTone server_tone_{pulse_};
  AlsaLibrary alsa_;
  AlsaTone alsa_tone_{"default", alsa_};
  std::array<ToneDevice*, 2> devices_{&server_tone_, &alsa_tone_};
  tone::ToneChooser chooser_{devices_};
};

}  // namespace platform
