#pragma once

#include "power/supply_folder.h"
#include "seam/services.h"

// The Linux power query: what the supplies in the class folder `supplies` reads
// add up to. It cannot fail: a folder that cannot be read gives a record in which
// nothing is known (255), and no folder at all a desktop on mains without a battery.
SYSTEM_POWER_STATUS read_power_supplies(supply::Folder& supplies);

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
