#include "tone/tone_chooser.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tone {

ToneChooser::ToneChooser(std::vector<std::unique_ptr<tone::ToneDevice>> devices,
                         platform::Beeper& beeper, platform::Clock& clock)
    : owned_(std::move(devices)), beeper_(beeper), clock_(clock) {
  for (const auto& device : owned_) {
    order_.push_back(device.get());
  }
  devices_ = order_;
}

bool ToneChooser::play(unsigned hz) {
  const tone::ToneDevice* failed = nullptr;
  const bool served = serving_ != nullptr;
  if (served && serving_->is_open()) {
    if (serving_->play(hz)) {
      return true;
    }
    failed = serving_;
  }
  serving_ = nullptr;
  // A device that closed is silent already, and a silence opens none: with no device
  // since the last tone it is the beep's, which is silent.
  if (hz == 0) {
    return served;
  }
  for (tone::ToneDevice* device : devices_) {
    if (device != failed && device->play(hz)) {
      serving_ = device;
      return true;
    }
  }
  return false;
}

bool ToneChooser::open() {
  for (tone::ToneDevice* device : devices_) {
    if (device->open()) {
      serving_ = device;
      return true;
    }
  }
  return false;
}

void ToneChooser::sound(unsigned hz) {
  const std::uint64_t began = clock_.now_ms();
  if (play(hz)) {
    return;
  }
  const std::uint64_t spent = clock_.now_ms() - began;
  beeper_.beep(hz, static_cast<unsigned>(kBeepMs - std::min<std::uint64_t>(spent, kBeepMs)));
}

void ToneChooser::close() {
  for (tone::ToneDevice* device : devices_) {
    device->close();
  }
  serving_ = nullptr;
}

}  // namespace tone
