#include "tone/tone_chooser.h"

#include <algorithm>
#include <cstdint>

namespace tone {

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
  for (const auto& device : devices_) {
    if (device.get() != failed && device->play(hz)) {
      serving_ = device.get();
      return true;
    }
  }
  return false;
}

bool ToneChooser::open() {
  for (const auto& device : devices_) {
    if (device->open()) {
      serving_ = device.get();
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
  for (const auto& device : devices_) {
    device->close();
  }
  serving_ = nullptr;
}

}  // namespace tone
