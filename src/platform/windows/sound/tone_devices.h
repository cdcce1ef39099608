#pragma once

#include <memory>
#include <vector>

#include "tone/tone_device.h"

namespace platform {

// The program's tone devices in the order they are tried: waveOut's default device;
// the beep comes after it.
std::vector<std::unique_ptr<tone::ToneDevice>> tone_devices();

}  // namespace platform
