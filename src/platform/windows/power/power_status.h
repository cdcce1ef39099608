#pragma once

#include "seam/services.h"

namespace platform {

// The power status as the system itself reports it.
class SystemPowerStatus final : public PowerStatus {
 public:
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override {
    return ::GetSystemPowerStatus(status) != FALSE;
  }
};

}  // namespace platform
