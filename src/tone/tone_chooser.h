#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "seam/services.h"
#include "tone/tone_device.h"

namespace tone {

// The whole order of the program's sound: its tone devices in the order they are
// tried, then the fixed-length beep. The first device that plays a tone serves until
// it closes (let go in a silence, or failed); the next tone then chooses again from
// the first, so a sound server that comes up later is found at a later alarm.
class ToneChooser final {
 public:
  // How long a tone that no device plays beeps, counted from the request: however long
  // the devices took to fail, the bells keep the alarm's rhythm.
  static constexpr unsigned kBeepMs = 1000;

  // The devices are the chooser's own; the beeper and the clock outlive it.
  ToneChooser(std::vector<std::unique_ptr<tone::ToneDevice>> devices, platform::Beeper& beeper,
              platform::Clock& clock)
      : devices_(std::move(devices)), beeper_(beeper), clock_(clock) {}
  ToneChooser(const ToneChooser&) = delete;
  ToneChooser& operator=(const ToneChooser&) = delete;
  ToneChooser(ToneChooser&&) = delete;
  ToneChooser& operator=(ToneChooser&&) = delete;
  ~ToneChooser() = default;

  // Plays `hz` from now on, 0 for silence, and returns once it sounds; where no device
  // can play it, beeps instead, and returns when the beep is over.
  void sound(unsigned hz);
  // Silences and closes every device.
  void close();

  // Opens the first device that opens, so that the next tone starts without the time
  // an opening takes; false when none opens. For the tools that time the tones.
  bool open();

  // Plays `hz` on a device, false when none plays it. A tone the serving device fails
  // on is tried on the others, in order. A silence goes to the device that served the
  // last tone, if any.
  bool play(unsigned hz);

 private:
  std::vector<std::unique_ptr<tone::ToneDevice>> devices_;
  platform::Beeper& beeper_;
  platform::Clock& clock_;
  tone::ToneDevice* serving_ = nullptr;
};

}  // namespace tone
