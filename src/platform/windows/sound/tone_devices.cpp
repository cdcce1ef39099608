#include "sound/tone_devices.h"

#include "common/start_thread.h"
#include "sound/wave_out.h"
#include "sound/wave_out_tone.h"
#include "tone/tone_thread.h"

namespace platform {

std::vector<std::unique_ptr<tone::ToneDevice>> tone_devices() {
  // Stateless, and used by a device's thread however long it outlives the caller.
  static WinmmWaveOut wave_out;
  std::vector<std::unique_ptr<tone::ToneDevice>> devices;
  devices.push_back(std::make_unique<tone::ToneThread>(wave_out_tone(wave_out), start_thread));
  return devices;
}

}  // namespace platform
