#pragma once

#include <span>

#include "seam/services.h"

namespace tone {

// The tone devices in the order they are tried, as one device: the first that opens
// serves. Which one serves is decided when a device opens: at the first tone, after
// the serving device has let go in a silence, and after it failed. So a sound server
// that comes up later is found at a later alarm.
class ToneChooser final : public platform::ToneDevice {
 public:
  // `devices` are the caller's and outlive the chooser.
  explicit ToneChooser(std::span<platform::ToneDevice* const> devices) : devices_(devices) {}

  bool open() override;
  [[nodiscard]] bool is_open() const override;
  // A tone on a device that fails is tried on the others, in order, before it fails.
  bool play(unsigned hz) override;
  void close() override;

 private:
  bool choose(const platform::ToneDevice* failed);

  std::span<platform::ToneDevice* const> devices_;
  platform::ToneDevice* serving_ = nullptr;
};

}  // namespace tone
