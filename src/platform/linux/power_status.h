#pragma once

#include "platform/services.h"
#include "supply_folder.h"

namespace platform {

// The power status read from a power-supply class folder.
class SysfsPowerStatus final : public PowerStatus {
 public:
  explicit SysfsPowerStatus(const char* root) : supplies_(root) {}
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override {
    *status = read_power_supplies(supplies_);
    return true;
  }

 private:
  supply::Folder supplies_;
};

}  // namespace platform
