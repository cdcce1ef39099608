#include "tone/tone_chooser.h"

namespace tone {

bool ToneChooser::open() { return is_open() || choose(nullptr); }

bool ToneChooser::is_open() const { return serving_ != nullptr && serving_->is_open(); }

bool ToneChooser::choose(const platform::ToneDevice* failed) {
  serving_ = nullptr;
  for (platform::ToneDevice* device : devices_) {
    if (device != failed && device->open()) {
      serving_ = device;
      return true;
    }
  }
  return false;
}

bool ToneChooser::play(unsigned hz) {
  const platform::ToneDevice* failed = nullptr;
  if (is_open()) {
    if (serving_->play(hz)) {
      return true;
    }
    failed = serving_;
  }
  serving_ = nullptr;
  // A device that is closed is silent already; the next tone chooses again.
  if (hz == 0) {
    return true;
  }
  return choose(failed) && serving_->play(hz);
}

void ToneChooser::close() {
  for (platform::ToneDevice* device : devices_) {
    device->close();
  }
  serving_ = nullptr;
}

}  // namespace tone
