#pragma once

#include <memory>
#include <vector>

#include "tone/tone_device.h"

namespace platform {

// The program's tone devices in the order they are tried: the sound server in its own
// protocol first, ALSA's default PCM where no server answers; the beep comes after
// them. One place, so the tools that time the devices try them exactly as the program.
std::vector<std::unique_ptr<tone::ToneDevice>> tone_devices();

}  // namespace platform
