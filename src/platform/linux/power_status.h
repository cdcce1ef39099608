#pragma once

#include "platform/services.h"

namespace platform {

// The power status read from a power-supply class folder.
class SysfsPowerStatus final : public PowerStatus {
 public:
  explicit SysfsPowerStatus(const char* root) : root_(root) {}
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override {
    return ::GetSystemPowerStatus(status, root_) != 0;
  }

 private:
  const char* root_;
};

}  // namespace platform
