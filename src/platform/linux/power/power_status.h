#pragma once

#include "power/supply_events.h"
#include "power/supply_folder.h"
#include "seam/services.h"
#include "terminal/steady_clock.h"

namespace supply {

// What the supplies in the class folder `supplies` reads add up to, the folder listed
// first when `list_again`. It cannot fail: a folder that cannot be read gives a record
// in which nothing is known (255), and no folder at all a desktop on mains without a
// battery.
SYSTEM_POWER_STATUS read_record(Folder& supplies, bool list_again = true);

}  // namespace supply

namespace platform {

// The power status read from a power-supply class folder, listed again only when the
// kernel or the mount table tells that supplies may have come or gone: the cycle's
// sleep watches for that.
class SysfsPowerStatus final : public PowerStatus, public Watched {
 public:
  explicit SysfsPowerStatus(const char* root) : supplies_(root) {}
  bool GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) override {
    *status = supply::read_record(supplies_, events_.changed());
    return true;
  }
  [[nodiscard]] int descriptor() const override { return events_.descriptor(); }
  void readable() override { events_.take(); }

 private:
  supply::Folder supplies_;
  supply::Events events_;
};

}  // namespace platform
